// A display test that serves the real bundled pages through the "vfs" scheme, with the window
// position store and the runtime folder (the main window's hand-over pipe) of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "launcher/shell/vfs_protocol.h"
#include "nstl/vector.h"
#include "platform/gui.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern const unsigned char kLauncherUiArchive[];
extern const size_t kLauncherUiArchiveSize;

class LauncherUiFixture : public testing::Test {
 protected:
  void SetUp() override {
    if (!Platform::InitGui()) GTEST_SKIP() << "no display";
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    archive_.insert(archive_.end(), kLauncherUiArchive,
                    kLauncherUiArchive + kLauncherUiArchiveSize);
    ASSERT_TRUE(RegisterVfsProtocol("Resources/", "LauncherResources.pak", archive_));
  }
  void TearDown() override { UnregisterVfsProtocol(); }

  TestSupport::TempDir config_;
  TestSupport::TempDir runtime_;
  TestSupport::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Path()};
  nstl::vector<uint8_t> archive_;
};
