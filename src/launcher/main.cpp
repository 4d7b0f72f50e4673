// The launcher's entry point.
//
// LAUNCHER_SCREENSHOT=<file.png> (a debugging aid, used by the window test and the demo without a
// display): once the page has answered its ready call, the web view's picture is saved there
// and the page is asked to close the window (command 1002), so the launcher ends by itself.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/shell/html_viewer.h"
#include "launcher/shell/launcher_app.h"

namespace {

class ScreenshotViewer final : public HTMLViewer {
 public:
  ScreenshotViewer(AppParams* params, std::string path)
      : HTMLViewer(params), path_(std::move(path)) {}

  void OnDocumentReady() override {
    HTMLViewer::OnDocumentReady();
    if (!IsPageReady() || shotAsked_) return;
    shotAsked_ = true;
    webkit_web_view_get_snapshot(GetHtmlCtrl().GetView(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &OnSnapshot, this);
  }

 private:
  // The window stays until the page sends 1002 below, so `data` is still this viewer.
  static void OnSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<ScreenshotViewer*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {
      std::fprintf(stderr, "Launcher.exe: no snapshot: %s\n", error->message);
      g_error_free(error);
    }
    if (surface) {
      if (cairo_surface_write_to_png(surface, self->path_.c_str()) != CAIRO_STATUS_SUCCESS)
        std::fprintf(stderr, "Launcher.exe: can't write %s\n", self->path_.c_str());
      cairo_surface_destroy(surface);
    }
    // Through the page's own channel, as its close box would.
    ScriptArgs args;
    args.push_back(L"1002");
    self->CHtmlDialog::GetScript().CallScriptArgs(L"App.Send", args);
  }

  std::string path_;
  bool shotAsked_ = false;
};

class ScreenshotSystem final : public LauncherSystem {
 public:
  explicit ScreenshotSystem(std::string path) : path_(std::move(path)) {}
  int RunMainWindow(AppParams* params, nstl::wstring* followUp, bool* pageReady) override {
    ScreenshotViewer viewer(params, path_);
    int result = viewer.DoModal();
    *followUp = viewer.GetFollowUpCommandLine();
    *pageReady = viewer.IsPageReady();
    return result;
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = std::getenv("LAUNCHER_SCREENSHOT");
  if (screenshot && *screenshot) {
    ScreenshotSystem system(screenshot);
    return LauncherApp(&system).Run(argc, argv);
  }
  return LauncherApp().Run(argc, argv);
}
