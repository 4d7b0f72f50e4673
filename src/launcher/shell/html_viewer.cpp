#include "launcher/shell/html_viewer.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <climits>
#include <new>
#include <utility>

#include "basic/str_proc.h"
#include "launcher/flow/core/game_process.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/install_objects.h"
#include "launcher/params/string_table.h"
#include "launcher/shell/launcher_control.h"
#include "nstl/diag.h"
#include "platform/foreground_window.h"

namespace {

constexpr wchar_t kMainPage[] = L"vfs://Launcher/res/launcher.htm";
constexpr uint32_t kMainDialogKeyId = 150;
constexpr uint32_t kTitleId = 172;
constexpr uint32_t kVersionTitleId = 128;
constexpr uint32_t kHeightId = 145;
constexpr uint32_t kWidthId = 146;
constexpr uint32_t kDragRightId = 300;
constexpr uint32_t kDragBottomId = 301;
// The smallest page the main window's page is laid out for; on a smaller screen the window
// shows it zoomed out rather than cut off.
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 440;

// A string-table number, read as "%i" reads it; 0 when there is none.
int TableNumber(uint32_t id) {
  nstl::string text = StrProc::Narrow(LoadResString(id));
  long value = strtol(text.c_str(), nullptr, 0);
  return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : int(value);
}

}  // namespace

HTMLViewer::HTMLViewer(AppParams* params)
    : HTMLViewer(params, kMainPage, LoadResString(kMainDialogKeyId)) {}

HTMLViewer::HTMLViewer(AppParams* params, const nstl::wstring& url,
                       const nstl::wstring& registryKey)
    : CHtmlDialog(nullptr, url, registryKey),
      appParams_(params),
      pageScript_(CHtmlDialog::GetScript()) {
  // The downloads hold back while the game's window has the focus; only the window layer can
  // tell which process that is.
  SetForegroundProcessQuery(&Platform::ForegroundWindowProcessId);
}

HTMLViewer::~HTMLViewer() {
  if (handOverSource_) g_source_remove(handOverSource_);
  ReleaseMainState();
}

bool HTMLViewer::OnInitDialog() {
  // Without the hand-over only a second start cannot raise this window; the page still shows.
  PublishForSecondInstance(appParams_ ? InstallObjects::LauncherMapFilePath(*appParams_) : "");

  DragArea dragArea;
  if (!LoadResString(kDragRightId).empty() && !LoadResString(kDragBottomId).empty()) {
    dragArea.right = TableNumber(kDragRightId);
    dragArea.bottom = TableNumber(kDragBottomId);
  }
  if (!InitDialog(dragArea)) return false;
  CHtmlDialog::SetTitle(LoadResString(kTitleId));
  int width = TableNumber(kWidthId);
  int height = TableNumber(kHeightId);
  SetMinimumClientSize(kMinimumWidth, kMinimumHeight);
  if (width >= 1 && height >= 1) SetClientSize(width, height);

  GtkWindow* window = GetWindow();
  noCaption_ = !gtk_window_get_decorated(window);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(OnActiveChanged), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), this);
  return true;
}

void HTMLViewer::OnDocumentReady() {
  CHtmlDialog::OnDocumentReady();
  pageReady_ = false;
  const CHtmlCtrl& page = GetHtmlCtrl();
  if (page.CameAgain() && mainState_) {
    // The page's engine ended and the page is back: the download or check under way goes on,
    // and the page shows where it was from what it kept.
    DIAG_WARN("the page is back; the flow goes on");
    ScriptArgs kept;
    if (!page.GetKeptState().empty()) kept.push_back(page.GetKeptState());
    GetScript().CallScriptArgs(L"AppReady", kept);
  } else {
    // A page loaded anew starts the flow anew: the old steps report to a page that is gone.
    ReleaseMainState();
    mainState_ = new (std::nothrow) MainState(this);
    // The page answers "AppReady" with command 666 before this call returns.
    GetScript().CallScript(L"AppReady");
  }
  if (!pageReady_) {
    ReleaseMainState();
    EndDialog(kResultNoHandshake);
  }
}

void HTMLViewer::OnPageLost() {
  ReleaseMainState();
  EndDialog(kResultNoHandshake);
}

bool HTMLViewer::OnAppCommand(int id, const wchar_t* argument) {
  using namespace PageCommand;
  if (id == kPageExit && terminateOnClose_) id = kAppTerminate;
  switch (id) {
    case kJavaScriptReady:
      pageReady_ = true;
      break;
    case kMinimise:
      Minimise();
      break;
    case kRestartDropTemp:
      RestartLauncher(false);
      ReleaseMainState();
      EndDialog(kResultDone);
      break;
    case kPageExit: {
      // The flow stops its check workers on this command before it goes.
      Strong<MainState> state = mainState_;
      if (state) state->HandleCommand(id, argument);
      ReleaseMainState();
      EndDialog(kResultDone);
      break;
    }
    case kAppTerminate:
      TerminateLauncher(argument && StrProc::ParseBool(StrProc::Narrow(argument).c_str()));
    default: {
      Strong<MainState> state = mainState_;
      // A step that could not start has told the page; the log keeps which command it was
      // (never its argument: the login's carries the password).
      if (state && !state->HandleCommand(id, argument))
        DIAG_WARNF("page command %d was taken by no step", id);
      break;
    }
  }
  // The navigation that carried the command stays cancelled.
  return false;
}

void HTMLViewer::SetTitle(const nstl::wstring& version) {
  nstl::wstring title = LoadResString(kVersionTitleId);
  size_t at = title.find(L"%s");
  if (at != nstl::wstring::npos) {
    nstl::wstring formatted = title.substr(0, at);
    formatted += version;
    formatted += title.substr(at + 2);
    title = formatted;
  }
  CHtmlDialog::SetTitle(title);
}

void HTMLViewer::EndWithCommandLine(const nstl::wstring& commandLine) {
  followUp_ = commandLine;
  ReleaseMainState();
  EndDialog(kResultDone);
}

void HTMLViewer::EndDialog(int result) {
  if (!endResult_) endResult_ = result;
  CHtmlDialog::EndDialog(result);
}

void HTMLViewer::Minimise() {
  if (GetWindow()) gtk_window_iconify(GetWindow());
}

void HTMLViewer::RestartLauncher(bool restartSelf) { ::RestartLauncher(restartSelf); }

bool HTMLViewer::PublishForSecondInstance(const std::string& path) {
  if (handOverSource_) g_source_remove(handOverSource_);
  handOverSource_ = 0;
  mapFile_ = CreateLauncherMapFile(path);
  if (!mapFile_) {
    DIAG_WARN("a second start of the launcher cannot reach this window");
    return false;
  }
  handOverSource_ = g_unix_fd_add(
      mapFile_->Descriptor(), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<HTMLViewer*>(self)->CheckSecondInstance();
        return G_SOURCE_CONTINUE;
      },
      this);
  return true;
}

void HTMLViewer::CheckSecondInstance() {
  if (mapFile_ && mapFile_->TakeWakeUp()) BringToFront();
}

void HTMLViewer::OnCancel() {
  if (!noCaption_) GetScript().CallScript(L"App.OnCancel");
}

void HTMLViewer::ReportActivation(bool active, bool minimised) {
  if (!IsDocumentReady()) return;
  GetScript().CallScriptArgs(L"OnWindowActiveStateChanged",
                             MakePageArgs({active ? L"1" : L"0", minimised ? L"1" : L"0"}));
}

void HTMLViewer::BringToFront() {
  GtkWindow* window = GetWindow();
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

int HTMLViewer::OnActiveChanged(void* window, void*, HTMLViewer* self) {
  self->ReportActivation(gtk_window_is_active(GTK_WINDOW(window)), self->minimised_);
  return FALSE;
}

int HTMLViewer::OnWindowState(void*, void* event, HTMLViewer* self) {
  auto* state = static_cast<GdkEventWindowState*>(event);
  self->minimised_ = (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void HTMLViewer::ReleaseMainState() {
  // Taken out first: what the flow does while it goes may reach back into this window.
  Strong<MainState> state(std::move(mainState_));
}
