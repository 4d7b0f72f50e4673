#pragma once
// The one process-wide record of where things are and how the launcher was started. Start-up
// creates it, publishes it with SetAppParams and fills it through CommandLineParams; every
// other part of the program reads it through GetAppParams. User-interface thread only.

#include <cstdint>

#include "basic/config_storage.h"
#include "basic/global_var.h"
#include "basic/refcount.h"
#include "gamebase/game_version.h"
#include "launcher/params/server_address.h"
#include "nstl/string.h"

class AppParams : public RefCounter {
 public:
  // Every field at its default (the texts of the string table); touches no file.
  AppParams();

  // The defaults again, as the command line starts from them: paths, the switch flags and
  // the firewall texts. `exePath`, `login`, `server` and `game` are left alone.
  void ResetToDefaults();

  // The game content of the configured version-file format, built on first use. Null when
  // the file cannot be loaded; a null result is not kept, so the next call tries again.
  Strong<Game::IGameVersion> GetGame();

  // `login` into "launcherLogin" and `screenshotDir` into "screenshot_dir", then saves the
  // personal configuration file. False when it could not be written.
  bool SaveLoginSettings();

  bool elevated = false;          // started with "UAC"; only passed on, never acted upon
  bool rip = false;               // "r" or "rip": repair from a full image
  nstl::wstring gameVersionFile;  // relative to gameRoot
  nstl::wstring launcherDir;
  nstl::wstring patchesDir;
  nstl::wstring gameRoot;  // relative to the launcher's folder, which is the working folder
  nstl::wstring personalConfig;
  nstl::wstring screenshotDir;
  nstl::wstring launcherConfig;
  nstl::wstring targetDir;  // the word after "update", "reinstall" or "droptemp"
  bool update = false;
  bool reinstall = false;
  bool droptemp = false;
  GlobalVar* fullVersionConfirmed;  // "full_version_confirmed"
  nstl::wstring login;
  ServerAddress server;
  nstl::wstring exePath;
  nstl::wstring firewallRuleName;
  nstl::wstring firewallRuleGroup;
  nstl::wstring firewallRuleDescription;
  Strong<Game::IGameVersion> game;

 protected:
  ~AppParams() override = default;
};

// The published record; null before start-up publishes it and after it is released.
AppParams* GetAppParams();
// Holds a reference to `params` (null releases the one held).
void SetAppParams(AppParams* params);

// The version-file format that GetGame loads: 5, unless changed (tests do).
int& GameContentFormat();

// Format 4 or 5 loaded from root + versionFile with the content mask `mask` (0 keeps every
// entry); null for any other format or when the file cannot be loaded.
Strong<Game::IGameVersion> CreateGame(int format, const nstl::string& root,
                                      const nstl::string& versionFile, uint32_t mask);

// The storages of the two configuration files, loaded by CommandLineParams. The personal one
// ("Personal/Global.cfg") is saved after the player's settings change; the launcher's
// ("Profiles/Launcher.cfg") is only read.
ConfigStorage& PersonalConfig();
ConfigStorage& LauncherConfig();
