/*
 * The modal HTML dialog built around CHtmlCtrl. DoModal makes a top-level window, and
 * OnInitDialog/InitDialog restore a saved position, create the view and navigate to the page. A
 * nested main loop then runs until EndDialog quits it. SetClientSize fits the page's wanted size
 * to the monitor's work area and the desktop text scale through FitClientArea, zooming the page
 * out when needed, and keeps the window on screen. Window events become page commands: the close
 * box sends the exit command, Escape cancels, and browser shortcuts are swallowed.
 */
#include "launcher/shell/html_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "basic/str_proc.h"
#include "launcher/flow/main/page_commands.h"
#include "nstl/diag.h"
#include "platform/desktop_browser.h"
#include "platform/gui.h"
#include "platform/message_box.h"
#include "platform/registry_store.h"

namespace {

// The position is stored as an unsigned double word and read back as signed; -1 means no value, so
// callers treat any negative result as absent.
int32_t ReadPosition(const std::string& key, const char* name) {
  uint32_t value;
  return Platform::ReadRegistryDword(key, name, &value) ? static_cast<int32_t>(value) : -1;
}

// A saved position counts only where a monitor still shows it.
bool OnSomeMonitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  // Each monitor's full geometry is checked, not its work area; x and y are the window's top-left
  // corner.
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height)
      return true;
  }
  return false;
}

// Below this the page is no longer readable; a work area that small is not made for it.
constexpr double kSmallestZoom = 0.25;
// A font resolution outside these is a broken setting, not a text scale.
constexpr double kSmallestTextScale = 0.5;
constexpr double kLargestTextScale = 4.0;

}  // namespace

// Example: wanted 800x600, minimum 600x400, work area 1000x400, text scale 1.25 scale to 1000x750
// with a minimum of 750x500. The height is clamped to 400, so zoom = min(1, 1000/750, 400/500) =
// 0.8. The minimum becomes 600x400 and the fit 1000x400 at zoom 0.8.
ClientFit FitClientArea(int wantedWidth, int wantedHeight, int minWidth, int minHeight,
                        const ScreenArea& workArea, double textScale) {
  // Written as a negated range test so that a NaN scale also falls back to 1.
  if (!(textScale >= kSmallestTextScale && textScale <= kLargestTextScale)) textScale = 1.0;
  auto scaled = [textScale](int pixels) { return static_cast<int>(std::ceil(pixels * textScale)); };
  // A minimum that is unset, or not below the wanted size, becomes the wanted size, so the ratios
  // below never exceed 1 from it.
  if (minWidth <= 0 || minWidth >= wantedWidth) minWidth = wantedWidth;
  if (minHeight <= 0 || minHeight >= wantedHeight) minHeight = wantedHeight;
  ClientFit fit;
  fit.width = scaled(wantedWidth);
  fit.height = scaled(wantedHeight);
  fit.minWidth = scaled(minWidth);
  fit.minHeight = scaled(minHeight);
  // Without a usable work area or wanted size, the scaled sizes are returned unclamped and
  // fit.zoom keeps its default.
  if (workArea.width <= 0 || workArea.height <= 0 || wantedWidth <= 0 || wantedHeight <= 0)
    return fit;
  fit.width = std::min(fit.width, workArea.width);
  fit.height = std::min(fit.height, workArea.height);
  // The zoom is the largest factor that lets the scaled minimum fit inside the clamped size,
  // capped at 1.
  double zoom =
      std::min({1.0, double(fit.width) / fit.minWidth, double(fit.height) / fit.minHeight});
  if (zoom < 1.0) {
    // Rounded down, so that the page's own pixels never come out one short of its minimum.
    zoom = std::max(kSmallestZoom / textScale, std::floor(zoom * 1000.0) / 1000.0);
    fit.zoom = zoom;
    fit.minWidth = static_cast<int>(fit.minWidth * zoom);
    fit.minHeight = static_cast<int>(fit.minHeight * zoom);
    fit.width = std::max(fit.width, fit.minWidth);
    fit.height = std::max(fit.height, fit.minHeight);
  }
  return fit;
}

int CHtml_Host_Handlers::ShowMessage(const nstl::wstring& text, uint32_t type) {
  // With no parent window the box is not tied to any dialog.
  return Platform::ShowMessageBox(nullptr, StrProc::Narrow(text).c_str(), "Caption", type);
}

bool CHtml_Host_Handlers::OpenUrl(const nstl::wstring& url, bool) {
  Platform::OpenInDesktopBrowser(StrProc::Narrow(url).c_str());
  // Returns false after handing the address to the desktop browser; the second argument is
  // ignored.
  return false;
}

// By default every command is accepted and nothing is done.
bool CHtml_Host_Handlers::OnAppCommand(int, const wchar_t*) { return true; }

CHtmlDialog::CHtmlDialog(GtkWindow* parent, const nstl::wstring& url,
                         const nstl::wstring& registryKey)
    : parent_(parent), registryKey_(registryKey), url_(url) {}

CHtmlDialog::~CHtmlDialog() {
  // The view is taken out of service before its window is destroyed, as CHtmlCtrl::Destroy
  // requires.
  html_.Destroy();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (!registryKey_.empty()) {
    std::string key = StrProc::Narrow(registryKey_).c_str();
    // The signed position is cast to unsigned; ReadPosition casts it back.
    Platform::WriteRegistryDword(key, "vPos", static_cast<uint32_t>(vPos_));
    Platform::WriteRegistryDword(key, "hPos", static_cast<uint32_t>(hPos_));
  }
}

int CHtmlDialog::DoModal() {
  // Returns -1 when the dialog is already running or the GUI cannot start.
  if (window_ || !Platform::InitGui()) return -1;
  // Reset so that the same object can run DoModal again.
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
  // If OnInitDialog already ended the dialog, the window is never shown and no loop runs.
  OnInitDialog();
  if (!ended_) {
    gtk_widget_show(GTK_WIDGET(window_));
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    // Checked again because a quit issued before g_main_loop_run starts would not stop it.
    if (!ended_) g_main_loop_run(loop);
    loop_ = nullptr;
    g_main_loop_unref(loop);
  }
  // Handlers carrying this are removed before the view and window go, so no callback reaches the
  // dialog afterwards.
  if (GtkWidget* view = html_.GetWidget()) g_signal_handlers_disconnect_by_data(view, this);
  html_.Destroy();
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  window_ = nullptr;
  return result_;
}

void CHtmlDialog::EndDialog(int result) {
  // Only the first result counts. If the loop has not started yet, ended_ keeps DoModal from
  // starting it.
  if (ended_) return;
  ended_ = true;
  result_ = result;
  if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

bool CHtmlDialog::OnInitDialog() { return InitDialog(DragArea()); }

bool CHtmlDialog::InitDialog(const DragArea& dragArea) {
  if (!window_) return false;
  // A window with a drag area loses its decorations, since the drag area stands in for the title
  // bar.
  if (dragArea.IsSet()) gtk_window_set_decorated(window_, FALSE);
  RestorePosition();
  // The saved position is applied before the view exists; failure to create the view returns false
  // without navigating.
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
  // The corner must lie on a monitor that exists now.
  if (x >= 0 && y >= 0 && OnSomeMonitor(x, y)) {
    gtk_window_move(window_, x, y);
    restored_ = true;
    restoredX_ = x;
    restoredY_ = y;
  }
}

ScreenArea CHtmlDialog::GetWorkArea() const {
  ScreenArea area;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  // Uses the monitor under the restored position, else the primary one, else the first; without a
  // display the default ScreenArea is returned.
  GdkMonitor* monitor = restored_
                            ? gdk_display_get_monitor_at_point(display, restoredX_, restoredY_)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return area;
  GdkRectangle rect;
  gdk_monitor_get_workarea(monitor, &rect);
  area.x = rect.x;
  area.y = rect.y;
  area.width = rect.width;
  area.height = rect.height;
  return area;
}

double CHtmlDialog::GetTextScale() const {
  GdkScreen* screen = gdk_screen_get_default();
  double resolution = screen ? gdk_screen_get_resolution(screen) : -1.0;
  // 96 dpi counts as scale 1, so 120 dpi gives 1.25; an unset (negative) resolution gives 1.
  return resolution > 0 ? resolution / 96.0 : 1.0;
}

void CHtmlDialog::SetClientSize(int width, int height) {
  if (width <= 0 || height <= 0 || !window_) return;
  const ScreenArea area = GetWorkArea();
  const double textScale = GetTextScale();
  fit_ = FitClientArea(width, height, minWidth_, minHeight_, area, textScale);
  wantedWidth_ = fit_.width;
  wantedHeight_ = fit_.height;
  // The unscaled width passed in is the page's design width.
  html_.SetZoom(fit_.zoom, width, textScale);
  // The page is the whole client area: the view asks for the smallest size the page works at,
  // and the window starts at the fitted size.
  if (GtkWidget* view = html_.GetWidget()) {
    gtk_widget_set_size_request(view, fit_.minWidth, fit_.minHeight);
    // Arms the one-time size check in OnViewAllocated.
    checkSize_ = true;
  }
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_default_size(window_, fit_.width, fit_.height);
  gtk_window_resize(window_, fit_.width, fit_.height);
  if (area.width <= 0 || area.height <= 0) return;
  if (restored_) {
    // A remembered place (another screen size, another scale) must not leave part of the
    // window out of reach.
    int x = std::max(area.x, std::min(restoredX_, area.x + area.width - fit_.width));
    int y = std::max(area.y, std::min(restoredY_, area.y + area.height - fit_.height));
    if (x != restoredX_ || y != restoredY_) gtk_window_move(window_, x, y);
  } else if (!parent_) {
    gtk_window_move(window_, area.x + (area.width - fit_.width) / 2,
                    area.y + (area.height - fit_.height) / 2);
  }
}

void CHtmlDialog::SetTitle(const nstl::wstring& title) {
  if (window_) gtk_window_set_title(window_, StrProc::Narrow(title).c_str());
}

int CHtmlDialog::ShowMessage(const nstl::wstring& text, uint32_t type) {
  return Platform::ShowMessageBox(window_, StrProc::Narrow(text).c_str(), "Caption", type);
}

void CHtmlDialog::OnDocumentReady() { documentReady_ = true; }

void CHtmlDialog::OnCancel() { EndDialog(kIdCancel); }

void CHtmlDialog::OnPageLost() { EndDialog(kIdCancel); }

int CHtmlDialog::OnDelete(GtkWindow*, void*, CHtmlDialog* self) {
  // The close box is the page's exit command; the window stays until the owner ends it.
  self->OnAppCommand(PageCommand::kPageExit, nullptr);
  // TRUE stops the default handler from destroying the window.
  return TRUE;
}

namespace {

// The shortcuts a browser gives to reloading, history, new windows and printing.
bool IsBrowserShortcut(const GdkEventKey* key) {
  // Only the default modifiers count, so lock keys do not change the match.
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
      // Plain arrows and Home still reach the page; only Alt combinations are history keys.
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
  // Returning TRUE swallows these keys, so the page never sees them.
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
  // FALSE lets other handlers see the event too.
  return FALSE;
}

void CHtmlDialog::OnViewAllocated(GtkWidget*, void* allocation, CHtmlDialog* self) {
  // Only the first allocation after SetClientSize is compared with the fitted size.
  if (!self->checkSize_) return;
  self->checkSize_ = false;
  auto* area = static_cast<GtkAllocation*>(allocation);
  if (area->width != self->wantedWidth_ || area->height != self->wantedHeight_)
    DIAG_WARN("Window size and HTML-control size missmatched");
}
