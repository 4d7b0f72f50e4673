// The main window and the firewall window on their real pages, under a display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "launcher/shell/firewall_dlg.h"
#include "launcher/shell/html_viewer.h"
#include "launcher/shell/launcher_ui_fixture.h"
#include "launcher/shell/vfs_protocol.h"
#include "platform/gui.h"
#include "support/temp_dir.h"

namespace {

// Runs `step` from the window's main loop until it answers true.
void Every25ms(std::function<bool()>* step) {
  g_timeout_add(
      25,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      step);
}

class ShellViewerGui : public LauncherUiFixture {};

TEST_F(ShellViewerGui, MainPageAnswersTheHandshakeAndExits) {
  Strong<AppParams> params(new AppParams);
  HTMLViewer viewer(params.Get());
  bool stateWhileOpen = false;
  int width = 0, height = 0;
  bool decorated = true;
  int ticks = 0;
  std::function<bool()> step = [&] {
    if (!viewer.IsPageReady() && ++ticks < 800) return false;
    stateWhileOpen = viewer.GetMainState() != nullptr;
    GtkAllocation view;
    gtk_widget_get_allocation(viewer.GetHtmlCtrl().GetWidget(), &view);
    width = view.width;
    height = view.height;
    decorated = gtk_window_get_decorated(viewer.GetWindow());
    // The page's own exit button sends this.
    ScriptArgs args;
    args.push_back(L"1002");
    viewer.GetHtmlCtrl().CallScriptArgs(L"App.Send", args);
    return true;
  };
  Every25ms(&step);
  EXPECT_EQ(viewer.DoModal(), HTMLViewer::kResultDone);
  EXPECT_TRUE(viewer.IsPageReady());
  EXPECT_TRUE(stateWhileOpen);
  EXPECT_EQ(viewer.GetMainState(), nullptr);
  EXPECT_EQ(width, 748);
  EXPECT_EQ(height, 589);
  EXPECT_FALSE(decorated);
}

TEST_F(ShellViewerGui, FirewallConsentPageAccepts) {
  FirewallDlg dialog(kFirewallConsentPage, L"en", L"");
  int ticks = 0;
  std::function<bool()> step = [&] {
    if (!dialog.IsPageReady() && ++ticks < 800) return false;
    ScriptArgs args;
    args.push_back(L"77");
    dialog.GetHtmlCtrl().CallScriptArgs(L"App.Send", args);
    return true;
  };
  Every25ms(&step);
  EXPECT_EQ(dialog.DoModal(), CHtmlDialog::kIdOk);
  EXPECT_TRUE(dialog.IsPageReady());
}

}  // namespace
