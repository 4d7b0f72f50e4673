#pragma once
// A rectangle of the screen, in the desktop's (logical) pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How a page laid out for wanted x wanted pixels, which still works down to minimum x minimum,
// is shown in a work area: the window's client size, the page's zoom and the smallest client
// size the window may be made. The desktop's text scale (its font resolution over 96 dpi, which
// the web view applies to the whole page) makes every page pixel `textScale` window pixels, so
// the sizes grow with it as they do with the desktop's own scale. The window is never larger
// than the work area: it first gives up the room between the wanted and the minimum size, then
// shows the page smaller (zoom < 1, on top of the text scale) so that the page still has its
// minimum. An empty work area (unknown) changes nothing but the text scale.
struct ClientFit {
  int width = 0;
  int height = 0;
  double zoom = 1.0;
  int minWidth = 0;
  int minHeight = 0;
};
ClientFit FitClientArea(int wantedWidth, int wantedHeight, int minWidth, int minHeight,
                        const ScreenArea& workArea, double textScale = 1.0);

// The reusable host of every launcher window: a modal GTK window whose whole client area is one
// web view showing a "vfs" page. Frameless when it has a drag area, with an exact client size
// and a position kept in the registry-like store. Subclasses (the main window, the firewall
// window) override the host handlers.

#include <cstdint>

#include "launcher/shell/html_ctrl.h"
#include "launcher/shell/html_script.h"
#include "nstl/string.h"

typedef struct _GtkWindow GtkWindow;

// What the web view asks of its owner; each has a default.
class CHtml_Host_Handlers {
 public:
  virtual ~CHtml_Host_Handlers() = default;
  // A page's alert (kMbOk) or confirmation (kMbOkCancel): a message box captioned "Caption"
  // (the page's own caption is not used). Returns the platform's kIdOk or kIdCancel.
  virtual int ShowMessage(const nstl::wstring& text, uint32_t type);
  // "OPEN_HREF:" / "OPEN_HREF_IN_IE:" with a web address: the desktop's browser (there is no
  // other browser to prefer here). Returns false.
  virtual bool OpenUrl(const nstl::wstring& url, bool inInternetExplorer);
  // A page command; `argument` is null for the close box. Returns true.
  virtual bool OnAppCommand(int id, const wchar_t* argument);
  // The first document is complete and the script object is set; again for the page loaded
  // anew (CHtmlCtrl::CameAgain tells whether its engine had ended).
  virtual void OnDocumentReady() {}
  // The page's engine keeps ending before the page answers: there will be no page.
  virtual void OnPageLost() {}
};

class CHtmlDialog : public CHtml_Host_Handlers {
 public:
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;

  // `parent` (a GtkWindow*, may be null) is the owner; an empty `registryKey` keeps no position.
  CHtmlDialog(GtkWindow* parent, const nstl::wstring& url, const nstl::wstring& registryKey);
  // Saves the position when there is a key ("vPos" and "hPos"; -1 when never recorded).
  ~CHtmlDialog() override;
  CHtmlDialog(const CHtmlDialog&) = delete;
  CHtmlDialog& operator=(const CHtmlDialog&) = delete;

  // Makes the window, runs OnInitDialog, shows it and runs a nested main loop until
  // EndDialog; the window is gone when this returns. -1 when there is no display.
  int DoModal();
  // Ends the modal run with `result` (at once when called before the loop started).
  void EndDialog(int result);

  // Sizes the window so that its client area (the page) is width x height, or as much of it as
  // the work area holds (FitClientArea, down to the minimum size, then smaller by zoom); warns
  // "Window size and HTML-control size missmatched" when the view still comes out otherwise.
  // The window can be resized down to the minimum size; a position that would put part of it
  // outside the work area is moved inside.
  void SetClientSize(int width, int height);
  // The smallest client size at which the page still works (default: the size itself). Takes
  // effect at the next SetClientSize.
  void SetMinimumClientSize(int width, int height) {
    minWidth_ = width;
    minHeight_ = height;
  }
  const ClientFit& GetClientFit() const { return fit_; }
  void SetTitle(const nstl::wstring& title);

  CHtmlScript& GetScript() { return html_; }
  CHtmlCtrl& GetHtmlCtrl() { return html_; }
  GtkWindow* GetWindow() const { return window_; }
  bool IsDocumentReady() const { return documentReady_; }
  const nstl::wstring& GetUrl() const { return url_; }

  int ShowMessage(const nstl::wstring& text, uint32_t type) override;
  void OnDocumentReady() override;
  // Ends the dialog as cancelled.
  void OnPageLost() override;

 protected:
  // The window exists, not yet shown. The default is InitDialog with no drag area; subclasses
  // call InitDialog with theirs, then set title and size.
  virtual bool OnInitDialog();
  // Frameless when the drag area is set; restores the saved position; makes the view and
  // navigates to the page.
  bool InitDialog(const DragArea& dragArea);
  // Escape: ends the dialog with kIdCancel.
  virtual void OnCancel();
  // The work area of the monitor that shows the window (where its restored position is, else
  // the primary one): the screen without the desktop's panels. Empty when there is none.
  virtual ScreenArea GetWorkArea() const;
  // The desktop's text scale: its font resolution (Xft.dpi, GDK_DPI_SCALE) over 96 dpi.
  virtual double GetTextScale() const;
  // The window moved (its new left and top); the main window records them for saving.
  virtual void OnWindowPosChanged(int x, int y) {}
  void SetSavedPosition(int x, int y) {
    hPos_ = x;
    vPos_ = y;
  }

 private:
  static int OnDelete(GtkWindow* window, void* event, CHtmlDialog* self);
  static int OnKeyPress(GtkWindow* window, void* event, CHtmlDialog* self);
  static int OnConfigure(GtkWindow* window, void* event, CHtmlDialog* self);
  static void OnViewAllocated(GtkWidget* widget, void* allocation, CHtmlDialog* self);
  void RestorePosition();

  CHtmlCtrl html_;
  GtkWindow* parent_;
  GtkWindow* window_ = nullptr;
  void* loop_ = nullptr;  // GMainLoop*
  bool documentReady_ = false;
  bool ended_ = false;
  int result_ = -1;
  nstl::wstring registryKey_;
  int32_t vPos_ = -1;
  int32_t hPos_ = -1;
  nstl::wstring url_;
  int wantedWidth_ = 0;
  int wantedHeight_ = 0;
  int minWidth_ = 0;
  int minHeight_ = 0;
  ClientFit fit_;
  bool restored_ = false;
  int restoredX_ = 0;
  int restoredY_ = 0;
  bool checkSize_ = false;
};
