// The firewall step of start-up: consent, the elevated relaunch and the "Post" page, against a
// recording firewall and host; and the consent window's own rules, driven headless.

#include "launcher/shell/firewall_dlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/flow/harness/flow_harness.h"
#include "launcher/params/string_table.h"
#include "nstl/warning_capture.h"

namespace {

using FlowTest::Utf8;

class RecordingFirewall : public Platform::IFirewall {
 public:
  bool askFails = false;
  bool allowed = false;
  bool addSucceeds = true;
  std::vector<Platform::FirewallRule> added;

  bool IsFirewallEnabled() override { return true; }
  bool IsAppAllowed(const Platform::FirewallRule&, bool* isAllowed) override {
    *isAllowed = !askFails && allowed;
    return !askFails;
  }
  bool AddAppRule(const Platform::FirewallRule& rule) override {
    added.push_back(rule);
    return addSucceeds;
  }
  const std::string& LastError() const override { return error_; }

 private:
  std::string error_ = "refused";
};

class RecordingHost : public FirewallStepHost {
 public:
  bool admin = true;
  int consentAnswer = CHtmlDialog::kIdOk;
  int postAnswer = CHtmlDialog::kIdOk;
  std::vector<std::string> dialogs;  // "page|key"
  std::vector<bool> relaunches;

  bool IsUserAnAdmin() override { return admin; }
  int RunFirewallDialog(const nstl::wstring& url, const nstl::wstring& key) override {
    dialogs.push_back(Utf8(url) + "|" + Utf8(key));
    return url.find(L"Post") != nstl::wstring::npos ? postAnswer : consentAnswer;
  }
  void RelaunchElevated(bool rip) override { relaunches.push_back(rip); }
};

const std::string kConsent = "vfs://Launcher/res/Firewall.htm|Corvane\\PatchSystem\\FirewallDlg";
const std::string kPost =
    "vfs://Launcher/res/FirewallPost.htm|Corvane\\PatchSystem\\FirewallPostDlg";

class ShellFirewallStep : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = new AppParams;
    params_->exePath = L"/games/ombrel/bin/Launcher.exe";
  }
  Strong<AppParams> params_;
};

TEST_F(ShellFirewallStep, ConsentRules) {
  struct Case {
    const char* what;
    bool askFails, allowed, admin;
    int consent;
    bool addSucceeds, elevated;
    int post;
    int32_t result;
    bool goesOn;
    std::vector<std::string> dialogs;
    bool added;
    bool relaunched;
  } cases[] = {
      {"already allowed",
       false,
       true,
       false,
       1,
       true,
       false,
       1,
       FirewallResult::kOk,
       true,
       {},
       false,
       false},
      {"accepted and added",
       false,
       false,
       true,
       1,
       true,
       false,
       1,
       FirewallResult::kOk,
       true,
       {kConsent},
       true,
       false},
      {"declined",
       false,
       false,
       true,
       2,
       true,
       false,
       1,
       FirewallResult::kAborted,
       true,
       {kConsent},
       false,
       false},
      {"no display for the page",
       false,
       false,
       true,
       -1,
       true,
       false,
       1,
       FirewallResult::kAborted,
       true,
       {kConsent},
       false,
       false},
      {"not root: elevated copy",
       false,
       false,
       false,
       1,
       true,
       false,
       1,
       FirewallResult::kNotAdmin,
       false,
       {},
       false,
       true},
      {"not root even elevated: post page accepted",
       false,
       false,
       false,
       1,
       true,
       true,
       1,
       FirewallResult::kNotAdmin,
       true,
       {kPost},
       false,
       false},
      {"not root even elevated: post page declined",
       false,
       false,
       false,
       1,
       true,
       true,
       2,
       FirewallResult::kNotAdmin,
       false,
       {kPost},
       false,
       false},
      {"rule refused",
       false,
       false,
       true,
       1,
       false,
       false,
       1,
       FirewallResult::kFailed,
       false,
       {kConsent},
       true,
       true},
      {"rule refused when elevated",
       false,
       false,
       true,
       1,
       false,
       true,
       1,
       FirewallResult::kFailed,
       true,
       {kConsent, kPost},
       true,
       false},
      {"firewall cannot be asked",
       true,
       false,
       true,
       1,
       true,
       false,
       1,
       FirewallResult::kFailed,
       false,
       {},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool ensure : {false, true}) {
      RecordingFirewall firewall;
      firewall.askFails = c.askFails;
      firewall.allowed = c.allowed;
      firewall.addSucceeds = c.addSucceeds;
      RecordingHost host;
      host.admin = c.admin;
      host.consentAnswer = c.consent;
      host.postAnswer = c.post;
      params_->elevated = c.elevated;
      params_->rip = true;
      nstl_test::Captured([&] {
        if (ensure) {
          EXPECT_EQ(EnsureFirewallException(firewall, *params_, host), c.goesOn);
        } else {
          EXPECT_EQ(AddFirewallExceptionWithConsent(firewall, *params_, host), c.result);
        }
      });
      EXPECT_EQ(firewall.added.size(), c.added ? 1u : 0u);
      if (ensure) {
        EXPECT_EQ(host.dialogs, c.dialogs);
        EXPECT_EQ(host.relaunches, c.relaunched ? std::vector<bool>{true} : std::vector<bool>{});
      }
    }
  }
}

TEST_F(ShellFirewallStep, TheRuleCarriesTheLaunchersTexts) {
  RecordingFirewall firewall;
  RecordingHost host;
  params_->firewallRuleName = L"Ombrel Launcher";
  params_->firewallRuleGroup = L"Ombrel";
  params_->firewallRuleDescription = L"Allows";
  ASSERT_TRUE(EnsureFirewallException(firewall, *params_, host));
  ASSERT_EQ(firewall.added.size(), 1u);
  const Platform::FirewallRule& rule = firewall.added[0];
  EXPECT_EQ(rule.exe_path, "/games/ombrel/bin/Launcher.exe");
  EXPECT_EQ(rule.name, "Ombrel Launcher");
  EXPECT_EQ(rule.group, "Ombrel");
  EXPECT_EQ(rule.description, "Allows");
  EXPECT_EQ(rule.first_port, 6968);
  EXPECT_EQ(rule.last_port, 6978);
}

// The consent window's page, answering inside each call as the real page does.
class ScriptedPage : public IScriptObject {
 public:
  std::vector<std::vector<std::string>> calls;
  std::function<void(const std::string&)> onCall;
  bool Invoke(const nstl::wstring&, const ScriptArgs& args, bool, nstl::wstring*) override {
    std::vector<std::string> call;
    for (const nstl::wstring& arg : args) call.push_back(Utf8(arg));
    calls.push_back(call);
    if (onCall) onCall(call[0]);
    return true;
  }
};

TEST(ShellFirewallDlg, AFailedHandshakeDeclinesConsentButPassesThePostPage) {
  for (bool post : {false, true}) {
    FirewallDlg dialog(post ? kFirewallPostPage : kFirewallConsentPage, L"ru", L"");
    EXPECT_EQ(dialog.IsPost(), post);
    Strong<ScriptedPage> page(new ScriptedPage);
    dialog.GetHtmlCtrl().SetScript(page.Get());
    dialog.OnDocumentReady();
    EXPECT_EQ(dialog.GetEndResult(), post ? CHtmlDialog::kIdOk : CHtmlDialog::kIdCancel);
  }
}

TEST(ShellFirewallDlg, PageCommands) {
  struct Case {
    int id;
    int result;
  } cases[] = {{77, CHtmlDialog::kIdOk}, {1002, CHtmlDialog::kIdCancel}, {5, 0}, {2001, 0}};
  for (const Case& c : cases) {
    FirewallDlg dialog(kFirewallConsentPage, L"ru", L"");
    Strong<ScriptedPage> page(new ScriptedPage);
    page->onCall = [&dialog](const std::string& callback) {
      if (callback == "AppReady") dialog.OnAppCommand(666, L" ");
    };
    dialog.GetHtmlCtrl().SetScript(page.Get());
    dialog.OnDocumentReady();
    EXPECT_TRUE(dialog.IsPageReady());
    EXPECT_EQ(dialog.GetEndResult(), 0);
    EXPECT_FALSE(dialog.OnAppCommand(10, L" "));
    EXPECT_EQ(page->calls.back(), (std::vector<std::string>{"FWLocale.OnLoad", "ru"}));
    EXPECT_FALSE(dialog.OnAppCommand(c.id, L" "));
    EXPECT_EQ(dialog.GetEndResult(), c.result) << c.id;
  }
}

}  // namespace
