/*
 * Builds the launcher system that an outside driver controls through a folder: ControlledSystem
 * runs a ControlledViewer, which watches the folder and serves one request at a time. TakeNext
 * claims the first .js or .shot file by renaming it to .taken, sets busy_, and starts a script
 * evaluation or a snapshot. The completion callback writes the .out answer, clears busy_ and looks
 * for the next request. The process-exit hook and the destructor answer a request still open with
 * the ended text, and the shared cancellable makes late completions return without touching the
 * viewer. CreateControlledSystem records the folder in the runtime folder or reads it back from
 * there.
 */
#include "launcher/control_hook.h"

#include <dirent.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "launcher/flow/torrentdownload/download_session.h"
#include "launcher/shell/html_viewer.h"
#include "launcher/shell/launcher_control.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "platform/runtime_folder.h"

namespace {

// A request larger than this is answered with an error instead of being run.
constexpr size_t kMaxRequestBytes = 1 << 20;
constexpr char kEndedAnswer[] = "ended: the launcher ended before the page answered";

// The text must be strictly longer than the tail, so a file named just ".js" is never taken.
bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  return text.size() > n && text.compare(text.size() - n, n, tail) == 0;
}

// The answer is written to a .part file and then renamed, so a reader never sees it half written.
// A .part name ends in neither .js nor .shot, so TakeNext ignores it.
void WriteAnswer(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(temporary.c_str(), path.c_str());
}

class ControlledViewer;
// The viewer whose request is answered when the process ends inside a page command.
ControlledViewer* g_current = nullptr;

class ControlledViewer final : public HTMLViewer {
 public:
  // Becomes g_current and installs OnProcessExit, keeping the previous exit function for the
  // destructor to restore; the viewer constructed last is the one answered at exit.
  ControlledViewer(AppParams* params, std::string folder)
      : HTMLViewer(params), folder_(std::move(folder)), cancel_(g_cancellable_new()) {
    g_current = this;
    previousExit_ = SetProcessExitFunction(&OnProcessExit);
  }
  ~ControlledViewer() override {
    // The hook and the monitor go first so nothing new is taken, then the cancel makes pending
    // completions return early, and only then is the open request answered.
    SetProcessExitFunction(previousExit_);
    g_current = nullptr;
    if (monitor_) {
      g_signal_handlers_disconnect_by_data(monitor_, this);
      g_file_monitor_cancel(monitor_);
      g_object_unref(monitor_);
    }
    // Answers still on their way see the cancellation and leave this object alone.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    AnswerTheTakenRequest();
  }

  void OnDocumentReady() override {
    HTMLViewer::OnDocumentReady();
    // Repeated document-ready calls start only one watch, and nothing is watched before the page
    // is ready.
    if (!IsPageReady() || monitor_) return;
    // Woken by the folder's changes rather than by a clock, so that an idle launcher under a
    // driver sleeps as one without it does.
    GFile* folder = g_file_new_for_path(folder_.c_str());
    monitor_ = g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(folder);
    // Without a monitor, requests are taken only here and after each answer.
    if (monitor_) g_signal_connect(monitor_, "changed", G_CALLBACK(&OnFolderChanged), this);
    // What came before the page was ready.
    TakeWhenFree();
  }

 private:
  static void OnFolderChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    static_cast<ControlledViewer*>(data)->TakeWhenFree();
  }

  void TakeWhenFree() {
    // A window that is ending takes nothing more: what is left stays for the next launcher.
    if (!busy_ && GetEndResult() == 0) TakeNext();
  }

  // A request taken is never lost: when its value cannot come any more (the launcher ends, by
  // the page's own command or otherwise), the driver is told so.
  void AnswerTheTakenRequest() {
    // busy_ is cleared before writing, so when the exit hook and then the destructor both call
    // this, the answer is written once.
    if (!busy_) return;
    busy_ = false;
    WriteAnswer(answer_, kEndedAnswer);
  }

  // g_current is null once the viewer's destructor has run, so a later exit writes nothing.
  static void OnProcessExit(int) {
    if (g_current) g_current->AnswerTheTakenRequest();
  }

  void TakeNext() {
    DIR* dir = opendir(folder_.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (EndsWith(name, ".js") || EndsWith(name, ".shot")) names.push_back(name);
    }
    closedir(dir);
    if (names.empty()) return;
    // Name order picks the next request: "a.js" is taken before "b.shot". The folder is reread in
    // full on every call.
    std::sort(names.begin(), names.end());
    const std::string name = names.front();
    const bool script = EndsWith(name, ".js");
    // Strips the 3 or 5 characters of the suffix: "01.shot" gives the stem "01" and the answer
    // file "01.out".
    const std::string stem = name.substr(0, name.size() - (script ? 3 : 5));
    const std::string taken = folder_ + "/" + stem + ".taken";
    // The rename claims the request; if it fails, nothing is taken and busy_ stays false.
    if (std::rename((folder_ + "/" + name).c_str(), taken.c_str()) != 0) return;
    std::ifstream in(taken, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    answer_ = folder_ + "/" + stem + ".out";
    // busy_ stays false here, so the following request waits for the next call to TakeWhenFree.
    if (text.size() > kMaxRequestBytes) {
      WriteAnswer(answer_, "error: the request is too large");
      return;
    }
    busy_ = true;
    if (script) {
      // The result comes back through OnScriptAnswer with this viewer as data, and cancel_ ties
      // that call to the viewer's life.
      webkit_web_view_evaluate_javascript(GetHtmlCtrl().GetView(), text.c_str(),
                                          gssize(text.size()), nullptr, nullptr, cancel_,
                                          &OnScriptAnswer, this);
    } else {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // The request text, with its trailing CR and LF removed, is the PNG path.
      shotPath_ = text;
      webkit_web_view_get_snapshot(GetHtmlCtrl().GetView(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_NONE, cancel_, &OnSnapshot, this);
    }
  }

  static void OnScriptAnswer(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // A cancelled call means the viewer is being destroyed, so the callback frees what it got and
    // returns without touching `data`.
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string answer;
    if (error) {
      answer = std::string("error: ") + error->message;
    } else if (value) {
      char* text = jsc_value_to_string(value);
      answer = text ? text : "";
      g_free(text);
    }
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<ControlledViewer*>(data);
    WriteAnswer(self->answer_, answer);
    self->busy_ = false;
    self->TakeWhenFree();
  }

  static void OnSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string answer = "ok";
    if (error) answer = std::string("error: ") + error->message;
    if (error) g_error_free(error);
    if (cancelled) {
      if (surface) cairo_surface_destroy(surface);
      return;
    }
    auto* self = static_cast<ControlledViewer*>(data);
    if (surface) {
      // "ok" is replaced only when the PNG cannot be written; an error from the snapshot itself
      // was already put in `answer` above.
      if (cairo_surface_write_to_png(surface, self->shotPath_.c_str()) != CAIRO_STATUS_SUCCESS) {
        answer = "error: can't write " + self->shotPath_;
      }
      cairo_surface_destroy(surface);
    }
    WriteAnswer(self->answer_, answer);
    self->busy_ = false;
    self->TakeWhenFree();
  }

  std::string folder_;
  GCancellable* cancel_;
  GFileMonitor* monitor_ = nullptr;
  bool busy_ = false;
  std::string answer_;
  std::string shotPath_;
  ProcessExitFunction previousExit_ = nullptr;
};

// A controlled launcher's downloads stay on this machine.
Strong<ITorrentSession> LoopbackSession(const TorrentSessionSettings& settings,
                                        const nstl::wstring& folder, int32_t uploadLimit) {
  return TorrentSession::Create(TorrentsBased::LoopbackOnly(settings), folder, uploadLimit);
}

class ControlledSystem final : public LauncherSystem {
 public:
  explicit ControlledSystem(std::string folder) : folder_(std::move(folder)) {
    // Installs the loopback session factory for the whole process as soon as the system is
    // created.
    TorrentsBased::SetSessionFactory(&LoopbackSession);
  }
  int RunMainWindow(AppParams* params, nstl::wstring* followUp, bool* pageReady) override {
    // The viewer lives only for this window run, and its destructor answers any request it left
    // open.
    ControlledViewer viewer(params, folder_);
    return RunViewer(viewer, followUp, pageReady);
  }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<LauncherSystem> CreateControlledSystem(const std::string& folder) {
  // The variable is no child's: a launcher started later by this one, by the patch program or
  // by a newer launcher finds the driver's folder through this user's runtime folder instead.
  const std::string record = Platform::RuntimeObjectPath("LauncherTestControl");
  // A given folder is recorded for later launchers; with an empty one, the first line of the
  // record is read back instead.
  std::string taken = folder;
  if (!taken.empty()) {
    if (!record.empty()) WriteAnswer(record, taken);
  } else if (!record.empty()) {
    std::ifstream in(record, std::ios::binary);
    std::getline(in, taken);
  }
  // With no folder from either source, the launcher is not controlled.
  if (taken.empty()) return nullptr;
  return std::make_unique<ControlledSystem>(taken);
}
