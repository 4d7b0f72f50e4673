/*
 * Tests the preferences step that command 20 puts in the prefs slot of the flow's root. Loading
 * tells the page the current and default values and the mode texts. Command 202 applies a
 * colon-separated list of eleven fields and saves the personal config; 201 resets to the defaults;
 * 5000 sets background downloading. Releasing the step writes the settings back. Each test runs on
 * fake display modes, fresh AppParams and a temporary config file, and the fixture puts back every
 * global it touches.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "basic/global_var.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/preferences/display_mode_list.h"
#include "launcher/flow/preferences/prefs_state.h"
#include "launcher/params/app_params.h"
#include "nstl/diag.h"
#include "platform/display_modes.h"
#include "support/temp_dir.h"

namespace {

using namespace FlowTest;
using Strings = std::vector<std::string>;

// The globals the step reads or writes, saved in SetUp and restored in TearDown in the same order,
// so one test's values never reach the next.
const char* const kVariables[] = {
    "gfxFullScreen",
    "gfxResolution",
    "use_move_by_click",
    "muteAll",
    "gfxAutoDetect",
    "gfxSystemSpec",
    "gfxSystemSpecPartial",
    "gfx_texture_mip",
    "launcherPatchSaveSize",
    "full_updates",
    "download_only_requested_packs",
    "prepatch_download",
    "download_full_background",
    "prepatch_limit_active",
    "prepatch_limit_run",
    "full_version_confirmed",
};

GlobalRegistrator& Registry() { return GlobalRegistrator::Instance(); }
GlobalValue Get(const char* name) { return Registry().GetValueByName(name); }
template <class T>
void Set(const char* name, T value) {
  Registry().SetValueByName(name, GlobalValue(value));
}
std::string Text(const char* name) { return Utf8(Get(name).GetWString()); }

class PrefsStepTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) saved_.push_back(Get(name));
    // The five fake sizes give four modes: 640x480 is too small and the second 1920x1080 repeats,
    // which is the list kModeTexts names.
    previousModes_ = Platform::SetCurrentDisplayModes(&modes_);
    ForgetDisplayModeList();
    previousParams_ = GetAppParams();
    // Holding the previous parameters keeps them alive while the test's own are published;
    // TearDown publishes them again and drops the hold.
    if (previousParams_) Hold(previousParams_);
    Strong<AppParams> params(new AppParams);
    params->login = L"player";
    SetAppParams(params.Get());
    // The config folder must exist before the config file is loaded, or the first save would have
    // nowhere to go.
    mkdir((temp_ / "Personal").c_str(), 0755);
    PersonalConfig().LoadFile(nstl::string(ConfigPath().c_str()));
    root_ = window_.CreateRoot();
  }
  void TearDown() override {
    window_.ReleaseRoot();
    // Restored by index, which works only because saved_ was filled from kVariables in the same
    // order.
    for (size_t i = 0; i < saved_.size(); ++i) Registry().SetValueByName(kVariables[i], saved_[i]);
    ForgetDisplayModeList();
    Platform::SetCurrentDisplayModes(previousModes_);
    SetAppParams(previousParams_);
    if (previousParams_) RefOps::ReleaseStrong(previousParams_);
  }

  std::string ConfigPath() const { return temp_ / "Personal/Global.cfg"; }
  std::string Config() const { return TestSupport::TempDir::Read(ConfigPath()); }
  bool Send(int id, const wchar_t* arg = L" ") { return root_->HandleCommand(id, arg); }
  RecordingPage& Page() { return window_.Page(); }
  Strings Names() {
    Strings names;
    for (const PageCall& call : Page().Calls()) names.push_back(call.name);
    return names;
  }
  Strings LastArgs(const std::string& name) {
    Strings args;
    std::vector<PageCall> calls = Page().CallsNamed(name);
    if (!calls.empty()) args = calls.back().args;
    return args;
  }

  TestSupport::TempDir temp_;
  Platform::FakeDisplayModes modes_{
      {{1920, 1080}, {1280, 1024}, {1024, 768}, {800, 600}, {640, 480}, {1920, 1080}}};
  std::vector<GlobalValue> saved_;
  Platform::IDisplayModes* previousModes_ = nullptr;
  AppParams* previousParams_ = nullptr;
  FakeMainWindow window_;
  MainState* root_ = nullptr;
};

const Strings kModeTexts = {"1920x1080", "1280x1024", "1024x768", "800x600"};

Strings Concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(PrefsStepTest, LoadShowsCurrentAndDefaultValuesTheModesAndThePlayersState) {
  Set("use_move_by_click", false);
  Set("muteAll", true);
  Set("gfxFullScreen", true);
  Set("gfxAutoDetect", false);
  Set("gfxSystemSpec", 3);
  Set("gfx_texture_mip", 2);
  Set("launcherPatchSaveSize", 500);
  Set("full_updates", true);
  Set("download_only_requested_packs", true);
  Set("prepatch_download", true);
  Set("prepatch_limit_active", 12.75);
  Set("prepatch_limit_run", 250.5);
  Set("gfxResolution", L"1024x1280");  // height first still finds the mode
  Set("full_version_confirmed", false);
  Set("download_full_background", true);

  // An argument that reads as true turns the settings mode on.
  EXPECT_TRUE(Send(20, L"true"));
  EXPECT_NE(dynamic_cast<PrefsState*>(root_->GetSlot(MainState::kPrefsSlot)), nullptr);
  EXPECT_EQ(Names(), (Strings{"Prefs.OnLoad", "App.SetDemoState", "App.SetDownloadFullState",
                              "Launcher.SetLogin"}));
  // Index 8 is the current mode: the height-first text "1024x1280" is found as mode 1. Indices 18
  // to 21 give the two limits as whole numbers, current then default, so 12.75 shows as 12.
  EXPECT_EQ(LastArgs("Prefs.OnLoad"),
            Concat({"0",    "1", "1", "0", "1", "0", "3", "6",  "1",  "1",   "500",
                    "1000", "1", "0", "1", "0", "1", "0", "12", "20", "250", "100"},
                   kModeTexts));
  EXPECT_EQ(LastArgs("App.SetDemoState"), Strings{"1"});
  EXPECT_EQ(LastArgs("App.SetDownloadFullState"), Strings{"1"});
  EXPECT_EQ(LastArgs("Launcher.SetLogin"), Strings{"player"});
  // The load argument sets the settings mode flag, and the requested-packs flag follows the stored
  // setting.
  EXPECT_EQ(*GetSettingsModeFlag(), 1);
  EXPECT_EQ(*GetRequestedPacksFlag(), 1);
  // Loading preset 3 changes the texture level from 2 to 0.
  EXPECT_EQ(Get("gfx_texture_mip").AsInt64(), 0);  // from preset 3
  EXPECT_TRUE(Config().empty());                   // showing saves nothing
}

TEST_F(PrefsStepTest, SettingsModeComesFromTheLoadArgument) {
  Set("full_version_confirmed", true);
  struct Case {
    const wchar_t* arg;
    uint8_t mode;
    Strings downloads;  // full updates and only requested packs, current and default
  } cases[] = {
      {L" ", 0, {"1", "1", "0", "0"}},      {L"false", 0, {"1", "1", "0", "0"}},
      {L"0", 0, {"1", "1", "0", "0"}},      {nullptr, 0, {"1", "1", "0", "0"}},
      {L"true", 1, {"0", "0", "1", "0"}},   {L"ON", 1, {"0", "0", "1", "0"}},
      {L"Enable", 1, {"0", "0", "1", "0"}}, {L"1", 1, {"0", "0", "1", "0"}},
  };
  for (const Case& c : cases) {
    // Emptying the slot releases the previous step, which writes its settings back, so the two
    // download variables are set again after it.
    root_->SetSlot(MainState::kPrefsSlot, nullptr);  // its release writes the settings back
    Set("full_updates", false);
    Set("download_only_requested_packs", true);
    Page().Clear();
    EXPECT_TRUE(Send(20, c.arg));
    // " ", "false", "0" and null leave the settings mode off; "true", "ON", "Enable" and "1" turn
    // it on.
    EXPECT_EQ(*GetSettingsModeFlag(), c.mode) << Utf8(c.arg ? c.arg : L"(null)");
    EXPECT_EQ(*GetRequestedPacksFlag(), c.downloads[2] == "1" ? 1 : 0);
    Strings args = LastArgs("Prefs.OnLoad");
    ASSERT_GE(args.size(), 16u);
    // Outside the settings mode full updates are shown on and only requested packs off, whatever
    // is stored; inside it the stored values are shown.
    EXPECT_EQ(Strings(args.begin() + 12, args.begin() + 16), c.downloads);
    // With the full version confirmed the demo state is "0"; the first test, with it unconfirmed,
    // expects "1".
    EXPECT_EQ(LastArgs("App.SetDemoState"), Strings{"0"});
  }
}

TEST_F(PrefsStepTest, NoDisplayModeGivesOnlyTheError) {
  Platform::FakeDisplayModes none({{640, 480}});
  Platform::SetCurrentDisplayModes(&none);
  ForgetDisplayModeList();
  EXPECT_TRUE(Send(20, L"true"));
  EXPECT_EQ(Names(), Strings{"Prefs.OnError"});
  // When only 640x480 is offered no mode is left, so the page gets a bare error and no load call.
  EXPECT_EQ(Page().Calls().back().args.size(), 0u);
  // Applying and releasing with no mode leave the stored resolution alone.
  Set("gfxResolution", L"1280x1024");
  // Apply is still accepted without a mode, but it must not write a resolution.
  EXPECT_TRUE(Send(202, L"1:0:0:6:0:1000:0:0:0:20:100"));
  window_.ReleaseRoot();
  EXPECT_EQ(Text("gfxResolution"), "1280x1024");
  // Switch back to the fixture's fake before the local one goes out of scope, with no list kept
  // from it.
  ForgetDisplayModeList();
  Platform::SetCurrentDisplayModes(&modes_);
}

TEST_F(PrefsStepTest, ApplyWritesTheVariablesAndSavesThem) {
  Send(20, L"true");
  Page().Clear();
  // Fields in order: move by click, mute all, full screen, preset, mode index, patch save size,
  // full updates, only requested packs, pre-patch download, active limit, run limit.
  EXPECT_TRUE(Send(202, L"1:0:1:3:2:750:1:1:0:30.5:60"));
  EXPECT_EQ(Names(), Strings{"Prefs.OnApply"});
  EXPECT_TRUE(Get("use_move_by_click").AsBool());
  EXPECT_FALSE(Get("muteAll").AsBool());
  EXPECT_TRUE(Get("gfxFullScreen").AsBool());
  EXPECT_FALSE(Get("gfxAutoDetect").AsBool());
  EXPECT_EQ(Get("gfxSystemSpec").AsInt64(), 3);
  // Choosing a fixed preset (3 here) with auto detection off marks the spec as partial and sets
  // the texture level from the preset.
  EXPECT_TRUE(Get("gfxSystemSpecPartial").AsBool());
  EXPECT_EQ(Get("gfx_texture_mip").AsInt64(), 0);
  EXPECT_EQ(Get("launcherPatchSaveSize").AsInt64(), 750);
  EXPECT_TRUE(Get("full_updates").AsBool());
  EXPECT_TRUE(Get("download_only_requested_packs").AsBool());
  EXPECT_EQ(*GetRequestedPacksFlag(), 1);
  EXPECT_FALSE(Get("prepatch_download").AsBool());
  EXPECT_DOUBLE_EQ(Get("prepatch_limit_active").AsDouble(), 30.5);
  EXPECT_DOUBLE_EQ(Get("prepatch_limit_run").AsDouble(), 60.0);
  // Mode index 2 in the four-mode list is 1024x768.
  EXPECT_EQ(Text("gfxResolution"), "1024x768");
  std::string config = Config();
  // The saved file quotes text values and ends each line with "\r\n".
  EXPECT_NE(config.find("gfxResolution = \"1024x768\"\r\n"), std::string::npos);
  EXPECT_NE(config.find("launcherPatchSaveSize = 750\r\n"), std::string::npos);
}

// The warnings, taken from the sink: while the disk is "full" standard output may be a file
// that cannot grow either.
std::string g_warnings;
// Collects every warning line, so the test reads the log without writing to a file while the disk
// is "full".
void KeepWarning(const char* line) { g_warnings += std::string(line) + "\n"; }

// Runs `action` while no file of this process may grow beyond a few bytes: writes then fail
// as on a full disk.
void WithFullDisk(const std::function<void()>& action) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ turns a write past the limit into an error ("File too large") instead of
  // ending the process.
  sighandler_t old = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  // 16 bytes is far less than a whole config file, so its save cannot complete.
  limit.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  action();
  // Restoring the limit and the signal handler lets the rest of the test write files again.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old);
}

// A save that fails is no "saved": the page hears the error with the system's words for it, the
// log has the file and the cause, and the old file stays.
TEST_F(PrefsStepTest, ASaveThatFailsReachesThePageWithItsCause) {
  struct Case {
    const char* what;
    int command;
    std::function<void(const std::string& config)> prepare;
    bool fullDisk;
    const char* cause;
  };
  const Case cases[] = {
      {"disk full, apply", 202, [](const std::string&) {}, true, "File too large"},
      {"disk full, reset", 201, [](const std::string&) {}, true, "File too large"},
      {"a folder in the file's place", 202,
       [](const std::string& config) {
         std::filesystem::remove(config);
         std::filesystem::create_directories(config + "/x");
       },
       false, "Is a directory"},
      {"no folder for the file", 201,
       [](const std::string& config) {
         std::filesystem::remove_all(std::filesystem::path(config).parent_path());
       },
       false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The "no folder" case removes this folder, so each case makes it again.
    std::filesystem::create_directories(temp_ / "Personal");
    Send(20, L"true");
    // A good save first leaves a config file, so the case can check whether the failed save left
    // it whole.
    ASSERT_TRUE(Send(202, L"1:0:0:6:0:1000:0:0:0:20:100"));  // a good save first
    const std::string before = Config();
    c.prepare(ConfigPath());
    Page().Clear();
    g_warnings.clear();
    // The sink takes the warnings only while the command runs and is cleared right after, before
    // the checks.
    Diag::SetSink(&KeepWarning);
    if (c.fullDisk) {
      WithFullDisk([&] { EXPECT_TRUE(Send(c.command, L"0:1:1:3:2:750:1:1:0:30:60")); });
    } else {
      EXPECT_TRUE(Send(c.command, L"0:1:1:3:2:750:1:1:0:30:60"));
    }
    Diag::SetSink(nullptr);
    const std::string warnings = g_warnings;
    EXPECT_EQ(Names(), Strings{"Prefs.OnError"});
    EXPECT_EQ(LastArgs("Prefs.OnError"), Strings{c.cause});
    // The log line names the config path and the system's text for the error.
    EXPECT_NE(warnings.find(ConfigPath() + ": " + c.cause), std::string::npos) << warnings;
    if (c.fullDisk) {
      EXPECT_EQ(Config(), before) << "the old file stays whole";
    }
    // remove_all also clears the folder put in the file's place.
    std::filesystem::remove_all(ConfigPath());
  }
}

TEST_F(PrefsStepTest, AutomaticPresetKeepsTheFixedOneAndABigIndexTakesTheLastMode) {
  Set("gfxSystemSpec", 2);
  Set("gfxSystemSpecPartial", false);
  Send(20, L"true");
  // Preset 6 turns auto detection on and leaves the stored spec and its partial mark as they were.
  // Mode index 99 is past the end and takes the last mode, 800x600. The extra twelfth field is
  // accepted and not used.
  EXPECT_TRUE(Send(202, L"true:off:0:6:99:1000:0:0:1:20:100:extra"));
  EXPECT_TRUE(Get("gfxAutoDetect").AsBool());
  EXPECT_EQ(Get("gfxSystemSpec").AsInt64(), 2);
  EXPECT_FALSE(Get("gfxSystemSpecPartial").AsBool());
  // The texture level still changes to 1 even though the stored spec stays 2.
  EXPECT_EQ(Get("gfx_texture_mip").AsInt64(), 1);
  EXPECT_EQ(Text("gfxResolution"), "800x600");
  EXPECT_TRUE(Get("prepatch_download").AsBool());
}

TEST_F(PrefsStepTest, ValuesOutOfRangeAreRefusedWhole) {
  Send(20, L"true");
  Set("gfxResolution", L"1280x1024");
  Set("launcherPatchSaveSize", 1000);
  Page().Clear();
  // A list of ten fields, a preset outside 0 to 6, a negative mode or save size, or a limit that
  // is NaN, infinite, negative or far too large fails the whole command, and no variable changes.
  for (const wchar_t* arg : {
           L"1:0:1:3:2:750:1:1:0:30.5",       // ten fields
           L"1:0:1:7:2:750:1:1:0:30.5:60",    // no such preset
           L"1:0:1:-1:2:750:1:1:0:30.5:60",   //
           L"1:0:1:3:-1:750:1:1:0:30.5:60",   // no mode before the first
           L"1:0:1:3:2:-750:1:1:0:30.5:60",   //
           L"1:0:1:3:2:750:1:1:0:nan:60",     // limits the page cannot show
           L"1:0:1:3:2:750:1:1:0:30.5:inf",   //
           L"1:0:1:3:2:750:1:1:0:-1:60",      //
           L"1:0:1:3:2:750:1:1:0:30.5:1e30",  //
           L"",                               //
       }) {
    EXPECT_FALSE(Send(202, arg)) << Utf8(arg);
  }
  EXPECT_FALSE(Send(202, nullptr));
  // Nothing was applied, so neither the variables nor the config file changed.
  EXPECT_EQ(Page().CountOf("Prefs.OnApply"), 0u);
  EXPECT_EQ(Text("gfxResolution"), "1280x1024");
  EXPECT_EQ(Get("launcherPatchSaveSize").AsInt64(), 1000);
  EXPECT_TRUE(Config().empty());
}

TEST_F(PrefsStepTest, ResetWritesTheDefaults) {
  for (const wchar_t* mode : {L"true", L"false"}) {
    Send(20, mode);
    // Non-default values first, so the reset has something to change.
    Send(202, L"0:1:1:0:0:5:1:1:1:1:2");
    Page().Clear();
    EXPECT_TRUE(Send(201));
    EXPECT_EQ(Names(), Strings{"Prefs.OnReset"});
    EXPECT_TRUE(Get("use_move_by_click").AsBool());
    EXPECT_FALSE(Get("muteAll").AsBool());
    EXPECT_FALSE(Get("gfxFullScreen").AsBool());
    EXPECT_TRUE(Get("gfxAutoDetect").AsBool());
    EXPECT_EQ(Get("gfx_texture_mip").AsInt64(), 1);
    // The default resolution is 1280x1024, mode 1 in the list.
    EXPECT_EQ(Text("gfxResolution"), "1280x1024");
    EXPECT_EQ(Get("launcherPatchSaveSize").AsInt64(), 1000);
    // Full updates default to on only outside the settings mode.
    EXPECT_EQ(Get("full_updates").AsBool(), *GetSettingsModeFlag() == 0);
    EXPECT_FALSE(Get("download_only_requested_packs").AsBool());
    EXPECT_FALSE(Get("prepatch_download").AsBool());
    EXPECT_DOUBLE_EQ(Get("prepatch_limit_active").AsDouble(), 20.0);
    EXPECT_DOUBLE_EQ(Get("prepatch_limit_run").AsDouble(), 100.0);
    // A reset also saves the config file.
    EXPECT_NE(Config().find("gfxAutoDetect = 1\r\n"), std::string::npos);
  }
}

TEST_F(PrefsStepTest, DownloadInBackgroundTakesOnlyAOneAndIsNotSaved) {
  Send(20, L"true");
  struct Case {
    const wchar_t* arg;
    bool on;
  } cases[] = {{L"1", true},   {L"true", false}, {L"1", true}, {L" 1", false},
               {L"1 ", false}, {L"0", false},    {L"1", true}, {nullptr, false}};
  for (const Case& c : cases) {
    Page().Clear();
    EXPECT_TRUE(Send(5000, c.arg));
    EXPECT_EQ(Get("download_full_background").AsBool(), c.on);
    EXPECT_EQ(Names(), Strings{"App.SetDownloadFullState"});
    EXPECT_EQ(LastArgs("App.SetDownloadFullState"), Strings{c.on ? "1" : "0"});
  }
  // Background downloading is never written to the config file.
  EXPECT_TRUE(Config().empty());
}

TEST_F(PrefsStepTest, TheStepTakesOnlyItsOwnCommands) {
  // Before command 20 no step exists, so none of its commands is handled.
  for (int id : {201, 202, 5000, 7000}) EXPECT_FALSE(Send(id, L"1")) << "without step " << id;
  Send(20, L"true");
  Page().Clear();
  EXPECT_FALSE(Send(7000, L"1"));
  // Once the step exists, commands that belong to other steps still go unhandled and reach the
  // page not at all.
  EXPECT_FALSE(Send(100, L"de"));
  EXPECT_TRUE(Page().Calls().empty());
}

TEST_F(PrefsStepTest, ReleasingTheStepRewritesAndSavesTheSettings) {
  Set("full_updates", false);
  // Stored values out of range: text with a line break and a second assignment in it, and limits
  // far beyond what the page can show.
  Set("gfxResolution", L"1280x1024\r\nmuteAll = true");
  Set("prepatch_limit_active", 1e40);
  Set("prepatch_limit_run", -1e12);
  Send(20, L" ");
  Strings args = LastArgs("Prefs.OnLoad");
  ASSERT_GE(args.size(), 22u);
  // Text that names no mode shows as mode 0.
  EXPECT_EQ(args[8], "0");  // the stored text names no mode: the first one
  EXPECT_EQ(Strings(args.begin() + 18, args.begin() + 22),
            (Strings{"2147483520", "20", "-2147483520", "100"}));
  Weak<IState> first(root_->GetSlot(MainState::kPrefsSlot));
  // Replacing the step releases the first one, which writes the settings back and saves them.
  Send(20, L" ");  // a new step replaces the old, whose release writes the settings back
  EXPECT_FALSE(first.IsAlive());
  std::string config = Config();
  // Outside the settings mode full updates are on; the resolution is one of the modes.
  EXPECT_NE(config.find("full_updates = 1\r\n"), std::string::npos);
  EXPECT_NE(config.find("gfxResolution = \"1920x1080\"\r\n"), std::string::npos);
  // The resolution written is the mode text itself, so the embedded line cannot reach the config
  // file.
  EXPECT_EQ(config.find("\nmuteAll = true"), std::string::npos);
  EXPECT_EQ(Text("gfxResolution"), "1920x1080");
}

}  // namespace
