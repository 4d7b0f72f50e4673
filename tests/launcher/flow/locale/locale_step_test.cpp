/*
 * Tests the locale step. Command 10 puts a LocaleState in the locale slot and shows the stored
 * "localization" value through Locale.OnLoad. Once that step stands, command 100 stores the page's
 * text in that global, writes it to Personal/Global.cfg and shows it again. SetUp sets the global
 * to "en" and loads a configuration file in the temporary folder; TearDown puts back the value
 * saved from before the test, so no locale leaks into later tests. The cases check that line
 * breaks, quotes and tabs are stripped and that over-long text is refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "basic/global_var.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/locale/locale_state.h"
#include "launcher/params/app_params.h"
#include "support/temp_dir.h"

namespace {

using namespace FlowTest;

class LocaleStepTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before it is overwritten with "en" so that TearDown can restore it.
    saved_ = Registry().GetValueByName("localization");
    Registry().SetValueByName("localization", GlobalValue(L"en"));
    // Only the folder is made: the configuration file starts absent, so reading it gives an empty
    // string until the step saves.
    mkdir((temp_ / "Personal").c_str(), 0755);
    PersonalConfig().LoadFile(nstl::string(ConfigPath().c_str()));
    root_ = window_.CreateRoot();
  }
  void TearDown() override {
    window_.ReleaseRoot();
    Registry().SetValueByName("localization", saved_);
  }

  static GlobalRegistrator& Registry() { return GlobalRegistrator::Instance(); }
  std::string ConfigPath() const { return temp_ / "Personal/Global.cfg"; }
  std::string Stored() const {
    return Utf8(Registry().GetValueByName("localization").GetWString());
  }
  bool Send(int id, const wchar_t* arg = L" ") { return root_->HandleCommand(id, arg); }
  // Every page call must be Locale.OnLoad with one argument; the arguments are collected in call
  // order.
  std::vector<std::string> LoadedLocales() {
    std::vector<std::string> locales;
    for (const PageCall& call : window_.Page().Calls()) {
      EXPECT_EQ(call.name, "Locale.OnLoad");
      EXPECT_EQ(call.args.size(), 1u);
      if (!call.args.empty()) locales.push_back(call.args[0]);
    }
    return locales;
  }

  TestSupport::TempDir temp_;
  GlobalValue saved_;
  FakeMainWindow window_;
  MainState* root_ = nullptr;
};

TEST_F(LocaleStepTest, LoadShowsTheStoredLocaleInTheLocaleSlot) {
  // Before command 10 builds the step, nothing takes command 100.
  EXPECT_FALSE(Send(100, L"de"));  // no locale step yet
  EXPECT_TRUE(Send(10));
  EXPECT_NE(dynamic_cast<LocaleState*>(root_->GetSlot(MainState::kLocaleSlot)), nullptr);
  EXPECT_EQ(LoadedLocales(), std::vector<std::string>{"en"});
  EXPECT_EQ(window_.Page().CountOf("Locale.SetMainSite"), 0u);
  EXPECT_TRUE(TestSupport::TempDir::Read(ConfigPath()).empty());
}

TEST_F(LocaleStepTest, SaveStoresSavesAndShowsTheNewLocale) {
  Send(10);
  EXPECT_TRUE(Send(100, L"de"));
  EXPECT_EQ(Stored(), "de");
  EXPECT_EQ(LoadedLocales(), (std::vector<std::string>{"en", "de"}));
  EXPECT_NE(TestSupport::TempDir::Read(ConfigPath()).find("localization = \"de\"\r\n"),
            std::string::npos);
  // Only 100 belongs to the step.
  EXPECT_FALSE(Send(201));
}

TEST_F(LocaleStepTest, PageTextCannotBreakTheConfigurationLine) {
  Send(10);
  // CR, LF, the quote and the tab are dropped, so "ru\r\nmuteAll = true\"\t" is stored as
  // "rumuteAll = true" and stays one quoted line in the file.
  EXPECT_TRUE(Send(100, L"ru\r\nmuteAll = true\"\t"));
  EXPECT_EQ(Stored(), "rumuteAll = true");
  std::string file = TestSupport::TempDir::Read(ConfigPath());
  EXPECT_NE(file.find("localization = \"rumuteAll = true\"\r\n"), std::string::npos);
  EXPECT_EQ(file.find("\nmuteAll = true"), std::string::npos);
}

TEST_F(LocaleStepTest, OverLongTextIsRefusedAndTheStoredOneShown) {
  Send(10);
  // One character over the limit: the stored "en" is kept and shown again, and the file is not
  // written.
  std::wstring longText(LocaleFunctor::kMaxLocaleLength + 1, L'x');
  EXPECT_TRUE(Send(100, longText.c_str()));
  EXPECT_EQ(Stored(), "en");
  EXPECT_EQ(LoadedLocales(), (std::vector<std::string>{"en", "en"}));
  EXPECT_TRUE(TestSupport::TempDir::Read(ConfigPath()).empty());
  // The longest accepted text is kept whole; no argument at all stores an empty locale.
  std::wstring longest(LocaleFunctor::kMaxLocaleLength, L'y');
  EXPECT_TRUE(Send(100, longest.c_str()));
  EXPECT_EQ(Stored(), std::string(LocaleFunctor::kMaxLocaleLength, 'y'));
  // A null argument is not refused: it stores the empty string.
  EXPECT_TRUE(Send(100, nullptr));
  EXPECT_EQ(Stored(), "");
}

TEST_F(LocaleStepTest, ReloadReplacesTheStep) {
  Send(10);
  // A weak handle shows that the second command 10 destroys the first step rather than keeping it.
  Weak<IState> first(root_->GetSlot(MainState::kLocaleSlot));
  Send(10);
  EXPECT_FALSE(first.IsAlive());
  EXPECT_NE(root_->GetSlot(MainState::kLocaleSlot), nullptr);
}

}  // namespace
