// The main window and the firewall window on their real pages, under a display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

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

// Runs `code` in the page, as the player's own action would (a click, a key).
void RunInPage(CHtmlDialog& dialog, const char* code) {
  webkit_web_view_evaluate_javascript(dialog.GetHtmlCtrl().GetView(), code, -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The value of `expression` in the page, as text ("" until it answers).
std::string AskPage(CHtmlDialog& dialog, const char* expression) {
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      dialog.GetHtmlCtrl().GetView(), expression, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* reply = static_cast<Answer*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value) {
          char* text = jsc_value_to_string(value);
          reply->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        reply->done = true;
      },
      &answer);
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!answer.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  // An answer that never came must not find this frame gone.
  while (!answer.done) g_main_context_iteration(nullptr, TRUE);
  return answer.text;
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
    // The caption's close button.
    RunInPage(viewer, "document.getElementById('btn-close').click()");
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

// The page's engine ends during a download: the window loads the page again, the flow goes on
// (the same root, whose steps keep reporting), and the page comes back on the downloading
// screen; what the flow said while the page was away reaches it after the handshake.
TEST_F(ShellViewerGui, APageWhoseEngineEndedComesBackOnTheStepUnderWay) {
  Strong<AppParams> params(new AppParams);
  HTMLViewer viewer(params.Get());
  const char kScreen[] =
      "document.getElementById('headline').textContent + '|' + "
      "document.getElementById('progress').hidden + '|' + "
      "document.getElementById('progress-percent').textContent + '|' + "
      "document.getElementById('btn-cancel').hidden";
  int phase = 0;
  int ticks = 0;
  MainState* before = nullptr;
  MainState* after = nullptr;
  std::string downloading, back;
  std::function<bool()> step = [&] {
    if (++ticks > 2400) {
      ADD_FAILURE() << "stuck in phase " << phase;
      viewer.EndDialog(HTMLViewer::kResultDone);
      return true;
    }
    switch (phase) {
      case 0:
        // The page's own start-up ends, with these parameters, at the server's settings, which
        // they name no file for.
        if (!viewer.IsPageReady() || AskPage(viewer, "String(Flow.container)") != "override")
          return false;
        // An update on offer, and the player starts its download.
        viewer.GetHtmlCtrl().CallScriptArgs(L"Patching.OnAnswer",
                                            MakePageArgs({L"true", L"1.3.0"}));
        RunInPage(viewer, "document.getElementById('btn-update').click()");
        viewer.GetHtmlCtrl().CallScriptArgs(L"Downloader.OnProgress",
                                            MakePageArgs({L"42", L"42", L"100", L"1", L"0", L"0"}));
        downloading = AskPage(viewer, kScreen);
        before = viewer.GetMainState();
        viewer.GetHtmlCtrl().EndPageProcess();
        phase = 1;
        return false;
      case 1:
        if (viewer.GetHtmlCtrl().HasScript()) return false;
        // The download reports while the page is away.
        viewer.GetHtmlCtrl().CallScriptArgs(L"Downloader.OnProgress",
                                            MakePageArgs({L"57", L"57", L"100", L"1", L"0", L"0"}));
        phase = 2;
        return false;
      default:
        if (!viewer.GetHtmlCtrl().CameAgain() || !viewer.IsPageReady()) return false;
        back = AskPage(viewer, kScreen);
        after = viewer.GetMainState();
        if (back.find("57%") == std::string::npos && ticks < 2000) return false;
        viewer.EndDialog(HTMLViewer::kResultDone);
        return true;
    }
  };
  Every25ms(&step);
  EXPECT_EQ(viewer.DoModal(), HTMLViewer::kResultDone);
  EXPECT_EQ(downloading, "Downloading the update…|false|42%|false");
  EXPECT_EQ(back, "Downloading the update…|false|57%|false");
  EXPECT_NE(before, nullptr);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(viewer.GetHtmlCtrl().CameAgain());
}

TEST_F(ShellViewerGui, FirewallConsentPageAccepts) {
  FirewallDlg dialog(kFirewallConsentPage, L"en", L"");
  int ticks = 0;
  std::function<bool()> step = [&] {
    if (!dialog.IsPageReady() && ++ticks < 800) return false;
    RunInPage(dialog, "document.getElementById('accept').click()");
    return true;
  };
  Every25ms(&step);
  EXPECT_EQ(dialog.DoModal(), CHtmlDialog::kIdOk);
  EXPECT_TRUE(dialog.IsPageReady());
}

}  // namespace
