#pragma once
// The page's command numbers and the order of the settings' fields: the lists both sides use.
// The build turns every "constexpr int kName = N;" line below into the page's tables
// (commands.js): those of namespace PageCommand into `Command.NAME`, those of any other
// namespace into `<Namespace>.NAME` (the name in capitals with "_" between its words), so a
// number cannot differ between the program and the page. Keep one constant per line in that
// form.

namespace PageCommand {
constexpr int kAppBreak = 0;
constexpr int kRepairGameVersion = 6;
constexpr int kLocaleLoad = 10;
constexpr int kLocaleSetData = 11;
constexpr int kReserveDownloadChannel = 12;
constexpr int kPrefsLoad = 20;
constexpr int kLauncherUpdate = 25;
constexpr int kRunNewLauncher = 26;
constexpr int kPatchesRequest = 30;
constexpr int kPatchesRequestFuture = 31;
constexpr int kFastCheckRun = 40;
constexpr int kCheckAttributesRun = 45;
constexpr int kFullCheckRun = 50;
constexpr int kRipRequest = 60;
constexpr int kGameSetReady = 70;
// The firewall window's own command: the player allows the exception. The main window takes
// no 77.
constexpr int kUpdateFirewall = 77;
constexpr int kInitialCheck = 80;
constexpr int kLocaleSave = 100;
constexpr int kPrefsReset = 201;
constexpr int kPrefsApply = 202;
constexpr int kPatchesDownload = 300;
constexpr int kCheckFullVersion = 500;
constexpr int kProgressiveFullCheckRun = 501;
constexpr int kProgressiveMinimumCheckRun = 502;
constexpr int kRipDownload = 600;
constexpr int kJavaScriptReady = 666;
constexpr int kGameRun = 700;
constexpr int kGameStartEpayAutoupdate = 770;
constexpr int kRepairElockRetry = 800;
constexpr int kPageExit = 1002;
constexpr int kRestartDropTemp = 1004;
constexpr int kOverrideProcess = 1010;
constexpr int kFirewallSettings = 2000;
constexpr int kMinimise = 2001;
constexpr int kNewLauncher = 2700;
constexpr int kDownloadLauncher = 2701;
constexpr int kRunDownloadedLauncher = 2702;
constexpr int kPatchesApply = 3000;
constexpr int kPatchesApplyManually = 3001;
constexpr int kRunSysLV = 3700;
constexpr int kDownloadSysLV = 3701;
constexpr int kInstallSysLV = 3702;
constexpr int kSkipSysLV = 3703;
constexpr int kRunOBDiag = 3800;
constexpr int kFullDownload = 4001;
constexpr int kFullDownloaded = 4002;
constexpr int kDownloadFullBackground = 5000;
constexpr int kRipApply = 6000;
constexpr int kFrameLoad = 7835;
constexpr int kRepairElockAbort = 8000;
constexpr int kLogin = 9000;
constexpr int kAppTerminate = 10002;
}  // namespace PageCommand

// The settings record's fields as "Prefs.OnLoad" sends them (a (current, default) pair each)
// and command 202 takes them back (":"-separated), in this order.
namespace PrefsField {
constexpr int kMoveByClick = 0;
constexpr int kMuteAll = 1;
constexpr int kFullScreen = 2;
constexpr int kPreset = 3;
constexpr int kDisplayMode = 4;
constexpr int kPatchSaveSize = 5;
constexpr int kFullUpdates = 6;
constexpr int kOnlyRequestedPacks = 7;
constexpr int kFuturePatch = 8;
constexpr int kLimitActive = 9;
constexpr int kLimitRun = 10;
constexpr int kCount = 11;
}  // namespace PrefsField
