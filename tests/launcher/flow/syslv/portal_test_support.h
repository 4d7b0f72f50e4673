#pragma once
// A game root, a registry store and a lock folder in a temporary folder, for the portal
// client's tests: the uninstall entry and the named locks never touch the user's own.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "basic/config_storage.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/syslv/portal_client.h"
#include "launcher/params/app_params.h"
#include "platform/named_lock.h"
#include "platform/registry_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace PortalTest {

using TestSupport::ScopedEnv;

// Holds a named lock the way a running portal client does.
class HeldLock {
 public:
  explicit HeldLock(const std::string& name) {
    fd_ = open(Platform::NamedLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline const std::string kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ludovane";

class PortalFixture {
 public:
  PortalFixture()
      : config_("XDG_CONFIG_HOME", dir_ / "config"),
        runtime_("XDG_RUNTIME_DIR", dir_.Path() + "/run") {
    dir_.Write("run/.keep", "");
    dir_.Write("game/Personal/.keep", "");
    PersonalConfig().LoadFile((dir_ / "game/Personal/Global.cfg").c_str());
    params_ = Strong<AppParams>(new AppParams);
    params_->gameRoot = FlowTest::Wide(dir_.Path() + "/game/");
    SetAppParams(params_.Get());
  }
  ~PortalFixture() { SetAppParams(nullptr); }

  std::string GameRoot() const { return dir_.Path() + "/game/"; }
  // The portal client's program, registered as installed ("DisplayIcon" with an icon index).
  std::string InstallClient() {
    std::string client = dir_.Write("Ludovane/Ludovane.exe", "#!/bin/sh\n");
    Platform::WriteRegistryString(kUninstallKey, "DisplayIcon", client + ",0");
    return client;
  }
  void WriteManifest(const std::string& xml) { dir_.Write("game/-gup-/last.xml", xml); }
  // What the client is told about the game folder.
  std::string EscapedRoot() const;

  TestSupport::TempDir dir_;

 private:
  ScopedEnv config_;
  ScopedEnv runtime_;
  Strong<AppParams> params_;
};

inline std::string PortalFixture::EscapedRoot() const {
  std::string escaped;
  for (unsigned char c : dir_.Path() + "/game/") {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      escaped += char(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02x", c);
      escaped += hex;
    }
  }
  return escaped;
}

}  // namespace PortalTest
