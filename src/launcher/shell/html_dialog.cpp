#include "launcher/shell/html_dialog.h"

#include <gtk/gtk.h>

#include "basic/str_proc.h"
#include "nstl/diag.h"
#include "platform/desktop_browser.h"
#include "platform/gui.h"
#include "platform/message_box.h"
#include "platform/registry_store.h"

namespace {

int32_t ReadPosition(const std::string& key, const char* name) {
  uint32_t value;
  return Platform::ReadRegistryDword(key, name, &value) ? static_cast<int32_t>(value) : -1;
}

// A saved position counts only where a monitor still shows it.
bool OnSomeMonitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height)
      return true;
  }
  return false;
}

}  // namespace

int CHtml_Host_Handlers::ShowMessage(const nstl::wstring& text, uint32_t type) {
  return Platform::ShowMessageBox(nullptr, StrProc::Narrow(text).c_str(), "Caption", type);
}

bool CHtml_Host_Handlers::OpenUrl(const nstl::wstring& url, bool) {
  Platform::OpenInDesktopBrowser(StrProc::Narrow(url).c_str());
  return false;
}

bool CHtml_Host_Handlers::OnAppCommand(int, const wchar_t*) { return true; }

CHtmlDialog::CHtmlDialog(GtkWindow* parent, const nstl::wstring& url,
                         const nstl::wstring& registryKey)
    : parent_(parent), registryKey_(registryKey), url_(url) {}

CHtmlDialog::~CHtmlDialog() {
  html_.Destroy();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (!registryKey_.empty()) {
    std::string key = StrProc::Narrow(registryKey_).c_str();
    Platform::WriteRegistryDword(key, "vPos", static_cast<uint32_t>(vPos_));
    Platform::WriteRegistryDword(key, "hPos", static_cast<uint32_t>(hPos_));
  }
}

int CHtmlDialog::DoModal() {
  if (window_ || !Platform::InitGui()) return -1;
  ended_ = false;
  result_ = -1;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Centred unless a saved position puts it elsewhere.
  gtk_window_set_position(window_, parent_ ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  if (parent_) {
    gtk_window_set_transient_for(window_, parent_);
    gtk_window_set_modal(window_, TRUE);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  OnInitDialog();
  if (!ended_) {
    gtk_widget_show(GTK_WIDGET(window_));
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    if (!ended_) g_main_loop_run(loop);
    loop_ = nullptr;
    g_main_loop_unref(loop);
  }
  if (GtkWidget* view = html_.GetWidget()) g_signal_handlers_disconnect_by_data(view, this);
  html_.Destroy();
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  window_ = nullptr;
  return result_;
}

void CHtmlDialog::EndDialog(int result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
  if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

bool CHtmlDialog::OnInitDialog() { return InitDialog(DragArea()); }

bool CHtmlDialog::InitDialog(const DragArea& dragArea) {
  if (!window_) return false;
  if (dragArea.IsSet()) gtk_window_set_decorated(window_, FALSE);
  RestorePosition();
  if (!html_.CreateFromDialog(window_, this, dragArea)) return false;
  g_signal_connect(html_.GetWidget(), "size-allocate", G_CALLBACK(OnViewAllocated), this);
  html_.Navigate(url_);
  return true;
}

void CHtmlDialog::RestorePosition() {
  if (registryKey_.empty()) return;
  std::string key = StrProc::Narrow(registryKey_).c_str();
  int32_t x = ReadPosition(key, "hPos");
  int32_t y = ReadPosition(key, "vPos");
  if (x >= 0 && y >= 0 && OnSomeMonitor(x, y)) gtk_window_move(window_, x, y);
}

void CHtmlDialog::SetClientSize(int width, int height) {
  if (width <= 0 || height <= 0 || !window_) return;
  wantedWidth_ = width;
  wantedHeight_ = height;
  // The page is the whole client area: the view asks for exactly this size and the window,
  // not resizable, takes what its content asks.
  if (GtkWidget* view = html_.GetWidget()) {
    gtk_widget_set_size_request(view, width, height);
    checkSize_ = true;
  }
  gtk_window_set_resizable(window_, FALSE);
  gtk_window_resize(window_, width, height);
}

void CHtmlDialog::SetTitle(const nstl::wstring& title) {
  if (window_) gtk_window_set_title(window_, StrProc::Narrow(title).c_str());
}

int CHtmlDialog::ShowMessage(const nstl::wstring& text, uint32_t type) {
  return Platform::ShowMessageBox(window_, StrProc::Narrow(text).c_str(), "Caption", type);
}

void CHtmlDialog::OnDocumentReady() { documentReady_ = true; }

void CHtmlDialog::OnCancel() { EndDialog(kIdCancel); }

int CHtmlDialog::OnDelete(GtkWindow*, void*, CHtmlDialog* self) {
  // The close box is the page's exit command; the window stays until the owner ends it.
  self->OnAppCommand(1002, nullptr);
  return TRUE;
}

namespace {

// The shortcuts a browser gives to reloading, history, new windows and printing.
bool IsBrowserShortcut(const GdkEventKey* key) {
  guint mods = key->state & gtk_accelerator_get_default_mod_mask();
  bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  bool alt = (mods & GDK_MOD1_MASK) != 0;
  switch (key->keyval) {
    case GDK_KEY_F5:
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_HomePage:
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Home:
      return alt;
    case GDK_KEY_r:
    case GDK_KEY_R:
    case GDK_KEY_n:
    case GDK_KEY_N:
    case GDK_KEY_t:
    case GDK_KEY_T:
    case GDK_KEY_p:
    case GDK_KEY_P:
    case GDK_KEY_bracketleft:
    case GDK_KEY_bracketright:
      return ctrl;
    default:
      return false;
  }
}

}  // namespace

int CHtmlDialog::OnKeyPress(GtkWindow*, void* event, CHtmlDialog* self) {
  auto* key = static_cast<GdkEventKey*>(event);
  if (IsBrowserShortcut(key)) return TRUE;
  if (key->keyval != GDK_KEY_Escape) return FALSE;
  self->OnCancel();
  // The page sees Escape as well: it closes its own dialogs with it.
  return FALSE;
}

int CHtmlDialog::OnConfigure(GtkWindow* window, void*, CHtmlDialog* self) {
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  self->OnWindowPosChanged(x, y);
  return FALSE;
}

void CHtmlDialog::OnViewAllocated(GtkWidget*, void* allocation, CHtmlDialog* self) {
  if (!self->checkSize_) return;
  self->checkSize_ = false;
  auto* area = static_cast<GtkAllocation*>(allocation);
  if (area->width != self->wantedWidth_ || area->height != self->wantedHeight_)
    DIAG_WARN("Window size and HTML-control size missmatched");
}
