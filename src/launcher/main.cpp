// The launcher's entry point.
//
// Test aids, compiled only into the test build of the program (LAUNCHER_TEST_AIDS; the build
// puts it in "test-aids/Launcher.exe"), never into the one players get:
// LAUNCHER_SCREENSHOT=<file.png> (used by the tests that start the program): once the page has
// answered its ready call and has settled (it marks its root element with data-settled="true"
// when its first step has reported; at most a few seconds are waited for that), the web view's
// picture is saved there and the page is asked to close the window (command 1002), so the
// launcher ends by itself. Nobody is there to close a message box: its text goes to standard
// error instead.
// LAUNCHER_CONTROL=<folder> (for the end-to-end test, the demo and the benchmarks): an outside
// driver runs scripts in the page and takes pictures of it (launcher/control_hook.h).
// Every build takes both variables out of its environment before anything starts, so no
// program the launcher starts (another launcher, the patch program, the game) inherits them.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef LAUNCHER_TEST_AIDS
#include "launcher/control_hook.h"
#endif
#include "launcher/shell/html_viewer.h"
#include "launcher/shell/launcher_app.h"
#include "launcher/shell/launcher_log.h"
#include "platform/message_box.h"

namespace {

constexpr const char* kTestAidVariables[] = {"LAUNCHER_SCREENSHOT", "LAUNCHER_CONTROL"};

#ifdef LAUNCHER_TEST_AIDS

class ScreenshotViewer final : public HTMLViewer {
 public:
  ScreenshotViewer(AppParams* params, std::string path)
      : HTMLViewer(params), path_(std::move(path)), cancel_(g_cancellable_new()) {}
  ~ScreenshotViewer() override {
    if (pollSource_) g_source_remove(pollSource_);
    // Answers still on their way see the cancellation and leave this object alone.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }

  void OnDocumentReady() override {
    HTMLViewer::OnDocumentReady();
    if (!IsPageReady() || pollSource_ || shotAsked_) return;
    settleDeadline_ = std::chrono::steady_clock::now() + kSettleLimit;
    pollSource_ = g_timeout_add(kPollMs, &OnPollTick, this);
  }

 private:
  static constexpr guint kPollMs = 100;
  static constexpr std::chrono::seconds kSettleLimit{5};

  static gboolean OnPollTick(gpointer data) {
    auto* self = static_cast<ScreenshotViewer*>(data);
    if (std::chrono::steady_clock::now() >= self->settleDeadline_) {
      self->pollSource_ = 0;
      self->Shoot();
      return G_SOURCE_REMOVE;
    }
    if (!self->askPending_) {
      self->askPending_ = true;
      webkit_web_view_evaluate_javascript(
          self->GetHtmlCtrl().GetView(),
          "document.documentElement.getAttribute('data-settled') === 'true'", -1, nullptr, nullptr,
          self->cancel_, &OnSettledAnswer, self);
    }
    return G_SOURCE_CONTINUE;
  }

  static void OnSettledAnswer(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    bool settled = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<ScreenshotViewer*>(data);
    self->askPending_ = false;
    if (!settled || self->shotAsked_) return;
    if (self->pollSource_) g_source_remove(self->pollSource_);
    self->pollSource_ = 0;
    self->Shoot();
  }

  void Shoot() {
    if (shotAsked_) return;
    shotAsked_ = true;
    webkit_web_view_get_snapshot(GetHtmlCtrl().GetView(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, cancel_, &OnSnapshot, this);
  }

  // The window stays until the page sends 1002 below, so `data` is still this viewer.
  static void OnSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      if (surface) cairo_surface_destroy(surface);
      return;
    }
    auto* self = static_cast<ScreenshotViewer*>(data);
    if (error) {
      std::fprintf(stderr, "Launcher.exe: no snapshot: %s\n", error->message);
      g_error_free(error);
    }
    if (surface) {
      if (cairo_surface_write_to_png(surface, self->path_.c_str()) != CAIRO_STATUS_SUCCESS)
        std::fprintf(stderr, "Launcher.exe: can't write %s\n", self->path_.c_str());
      cairo_surface_destroy(surface);
    }
    // The page's own close box.
    webkit_web_view_evaluate_javascript(self->GetHtmlCtrl().GetView(),
                                        "document.getElementById('btn-close').click()", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  std::string path_;
  GCancellable* cancel_;
  guint pollSource_ = 0;
  bool askPending_ = false;
  bool shotAsked_ = false;
  std::chrono::steady_clock::time_point settleDeadline_;
};

class ScreenshotSystem final : public LauncherSystem {
 public:
  explicit ScreenshotSystem(std::string path) : path_(std::move(path)) {}
  int RunMainWindow(AppParams* params, nstl::wstring* followUp, bool* pageReady) override {
    ScreenshotViewer viewer(params, path_);
    return RunViewer(viewer, followUp, pageReady);
  }

 private:
  std::string path_;
};

#endif  // LAUNCHER_TEST_AIDS

}  // namespace

int main(int argc, char** argv) {
  StartLauncherLog();
#ifdef LAUNCHER_TEST_AIDS
  const char* value = std::getenv("LAUNCHER_SCREENSHOT");
  const std::string screenshot = value ? value : "";
  value = std::getenv("LAUNCHER_CONTROL");
  const std::string control = value ? value : "";
#endif
  for (const char* name : kTestAidVariables) unsetenv(name);
#ifdef LAUNCHER_TEST_AIDS
  if (!screenshot.empty()) {
    Platform::TextMessageBox textBox;
    Platform::SetCurrentMessageBox(&textBox);
    ScreenshotSystem system(screenshot);
    return LauncherApp(&system).Run(argc, argv);
  }
  if (std::unique_ptr<LauncherSystem> system = CreateControlledSystem(control))
    return LauncherApp(system.get()).Run(argc, argv);
#endif
  return LauncherApp().Run(argc, argv);
}
