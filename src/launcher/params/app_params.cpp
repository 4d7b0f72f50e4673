/*
 * Builds the process-wide AppParams, with defaults from string-table texts and game content loaded
 * on first use, and publishes it while holding a reference. Paths under the game root pass through
 * Join so exactly one separator sits between the parts. The content format and both configuration
 * storages are function-local statics created on the first call.
 */
#include "launcher/params/app_params.h"

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/params/string_table.h"

namespace {

constexpr uint32_t kGameVersionFileId = 134;
constexpr uint32_t kPersonalConfigId = 135;
constexpr uint32_t kPatchesDirId = 137;
constexpr uint32_t kLauncherConfigId = 138;
constexpr uint32_t kGameRootId = 144;
constexpr uint32_t kFirewallRuleNameId = 152;
constexpr uint32_t kFirewallRuleGroupId = 153;
constexpr uint32_t kFirewallRuleDescriptionId = 154;

AppParams* g_appParams = nullptr;

// One "/" between folder and name unless the folder is empty or already ends in a separator.
nstl::wstring Join(const nstl::wstring& folder, const nstl::wstring& name) {
  nstl::wstring path = folder;
  // For example, "Game" and "Patches" give "Game/Patches", "Game/" adds no second slash, and an
  // empty folder gives just the name.
  if (!path.empty() && !PathUtil::IsSeparator(path[path.size() - 1])) path += L'/';
  path += name;
  return path;
}

}  // namespace

// screenshotDir is set only here, so ResetToDefaults keeps whatever it holds.
AppParams::AppParams() : screenshotDir(L"../Personal/Screenshots/") {
  fullVersionConfirmed = Settings::fullVersionConfirmed.Var();
  ResetToDefaults();
}

void AppParams::ResetToDefaults() {
  launcherDir = L"./";
  gameRoot = LoadResString(kGameRootId);
  targetDir.clear();
  update = false;
  reinstall = false;
  droptemp = false;
  // This uses gameRoot, so gameRoot must be assigned first, as it is just above.
  patchesDir = Join(gameRoot, LoadResString(kPatchesDirId));
  gameVersionFile = LoadResString(kGameVersionFileId);
  personalConfig = Join(gameRoot, LoadResString(kPersonalConfigId));
  launcherConfig = Join(gameRoot, LoadResString(kLauncherConfigId));
  firewallRuleName = LoadResString(kFirewallRuleNameId);
  firewallRuleGroup = LoadResString(kFirewallRuleGroupId);
  firewallRuleDescription = LoadResString(kFirewallRuleDescriptionId);
  elevated = false;
  rip = false;
}

Strong<Game::IGameVersion> AppParams::GetGame() {
  // A null result is not kept, so the next call loads again.
  if (!game) {
    game = CreateGame(GameContentFormat(), StrProc::Narrow(gameRoot),
                      StrProc::Narrow(gameVersionFile), 0);
  }
  return game;
}

bool AppParams::SaveLoginSettings() {
  Settings::launcherLogin.Set(login);
  Settings::screenshotDir.Set(screenshotDir);
  // The settings are updated before saving, so the written file contains the new login and
  // screenshot folder.
  return PersonalConfig().Save();
}

AppParams* GetAppParams() { return g_appParams; }

void SetAppParams(AppParams* params) {
  // Never destroyed with the statics: start-up releases it before the process ends.
  AppParams* old = g_appParams;
  // The new record is held before the old one is released, so publishing the same pointer twice
  // never drops its count to zero in between.
  g_appParams = params;
  Hold(params);
  if (old) RefOps::ReleaseStrong(old);
}

int& GameContentFormat() {
  // The value is returned by reference, so callers can change the format for later GetGame calls.
  static int format = 5;
  return format;
}

Strong<Game::IGameVersion> CreateGame(int format, const nstl::string& root,
                                      const nstl::string& versionFile, uint32_t mask) {
  switch (format) {
    case 4:
      return Game::LoadGameVersion4(root, versionFile, mask);
    case 5:
      return Game::LoadGameVersion5(root, versionFile, mask);
    // An unknown format yields null without touching the files.
    default:
      return nullptr;
  }
}

ConfigStorage& PersonalConfig() {
  // The storage is created on the first call from the global storage id and lives until the
  // process ends.
  static ConfigStorage storage(GlobalStorageId());
  return storage;
}

ConfigStorage& LauncherConfig() {
  static ConfigStorage storage(LauncherStorageId());
  return storage;
}
