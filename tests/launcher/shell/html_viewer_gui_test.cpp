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

// The main window on a screen smaller than its page: it lies inside the work area, and where
// even the page's minimum (640x440) does not fit, it shows the page zoomed out.
TEST_F(ShellViewerGui, MainWindowFitsTheWorkArea) {
  class Viewer : public HTMLViewer {
   public:
    Viewer(AppParams* params, const ScreenArea& area) : HTMLViewer(params), area_(area) {}
    ScreenArea GetWorkArea() const override { return area_; }

   private:
    ScreenArea area_;
  };
  struct Case {
    const char* name;
    ScreenArea area;
    int width, height;
    double zoom;
  } cases[] = {
      // 1920x1080 at scale 2 is 960x540 desktop pixels, a panel takes 27 of them.
      {"scale 2 on 1920x1080", {0, 27, 960, 513}, 748, 513, 1.0},
      {"smaller than the page's minimum", {100, 50, 600, 400}, 600, 400, 0.909},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strong<AppParams> params(new AppParams);
    Viewer viewer(params.Get(), c.area);
    GtkAllocation view{};
    int x = -1, y = -1;
    int ticks = 0;
    std::function<bool()> step = [&] {
      gtk_window_get_position(viewer.GetWindow(), &x, &y);
      if ((!viewer.IsPageReady() || x != c.area.x + (c.area.width - c.width) / 2) && ++ticks < 800)
        return false;
      gtk_widget_get_allocation(viewer.GetHtmlCtrl().GetWidget(), &view);
      viewer.EndDialog(HTMLViewer::kResultDone);
      return true;
    };
    Every25ms(&step);
    viewer.DoModal();
    EXPECT_EQ(view.width, c.width);
    EXPECT_EQ(view.height, c.height);
    EXPECT_GE(x, c.area.x);
    EXPECT_GE(y, c.area.y);
    EXPECT_LE(x + view.width, c.area.x + c.area.width);
    EXPECT_LE(y + view.height, c.area.y + c.area.height);
    EXPECT_DOUBLE_EQ(viewer.GetClientFit().zoom, c.zoom);
    EXPECT_GE(view.width / c.zoom, 640);
    EXPECT_GE(view.height / c.zoom, 440);
  }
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
