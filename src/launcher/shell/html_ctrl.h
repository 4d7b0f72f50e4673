#pragma once
// The web view of an HTML dialog: a WebKitWebView filling the window, with window dragging, the
// page-to-program channel and the page's script object (CHtmlScript, program to page).
//
// Page to program: an isolated script world, injected into the top frame of "vfs" documents
// only, forwards the page's "launcher-app" DOM events (detail: "app:NNN@argument") and clicks
// on "app:" links to a script message handler that exists in that world alone, so neither the
// page's own scripts nor any subframe can reach it except through those events of the top
// document. "app:" navigations are always cancelled and never executed: a frame of any origin
// can start one. Links out of the window ("OPEN_HREF:") come the same way, for the same reason.
// So do the page's console messages and uncaught errors ("launcher-log" events, raised by a
// hook in the page's own world), which go to launcher.log.
//
// The view is no browser: no context menu, no new windows, no reload and no history, and it
// never leaves its page: a main-frame navigation to anything but the page itself (a form's
// submission, a script's `location`) is refused and logged. Program calls and page messages
// count only while the top document is the page the view was navigated to, and a call never
// waits on a document that has gone.
//
// When the page's engine ends (a crash, the system's memory pressure, a kill), the view loads the
// page again: calls made meanwhile wait, the owner is told of the new document (OnDocumentReady,
// with CameAgain true) and makes its handshake, then the waiting calls are delivered. The page
// hands the view what it wants to find again then ("launcher-keep" events, GetKeptState). A page
// whose engine ends again and again before it answers is given up (OnPageLost).

#include <cstdint>
#include <string>

#include "launcher/shell/html_script.h"
#include "nstl/string.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

class CHtml_Host_Handlers;
class WebViewScript;

// Window coordinates of the area that drags the window (left <= x < right, top <= y <= bottom).
struct DragArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool IsSet() const { return right - left > 0 && bottom - top > 0; }
  bool Contains(int x, int y) const {
    return IsSet() && x >= left && x < right && y >= top && y <= bottom;
  }
  // The area as it stands on a page `designWidth` wide shown `viewWidth` window pixels wide at
  // `zoom`: its edges scale with the page, and its right end keeps its distance from the right
  // edge, where the caption's buttons are. A `designWidth` of 0 leaves it as it is.
  DragArea Fitted(int designWidth, int viewWidth, double zoom) const;
};

// A page's console message or uncaught error as the page's world sends it (kind, place and
// text, one per line, the text last) goes to the warnings, and so to launcher.log, as
// "page <kind>: <text> (<place>)", cut to a sane length.
void LogPageMessage(const nstl::wstring& message);

class CHtmlCtrl : public CHtmlScript {
 public:
  CHtmlCtrl() = default;
  ~CHtmlCtrl() override;

  // Makes the view and puts it into `window` (which it fills); page events go to `handlers`.
  bool CreateFromDialog(GtkWindow* window, CHtml_Host_Handlers* handlers, const DragArea& dragArea);
  // Takes the view out of service before its window goes: page calls fail from then on.
  void Destroy();
  void Navigate(const nstl::wstring& url);

  // The text after "app:": parses it and returns the owner's OnAppCommand; true for null.
  bool OnAppUrl(const wchar_t* text);

  // The page is laid out for `designWidth` and shown at `zoom` (1 is as designed) on top of the
  // desktop's text scale, which the engine applies by itself.
  void SetZoom(double zoom, int designWidth, double textScale = 1.0);

  WebKitWebView* GetView() const { return view_; }
  GtkWidget* GetWidget() const;
  // The first document's title.
  const nstl::wstring& GetTitle() const { return title_; }
  // True while the top document is the page this view was navigated to (fragment aside).
  bool ShowsOwnPage() const;
  // The document is the page loaded again after its engine ended.
  bool CameAgain() const { return cameAgain_; }
  // The page's last "launcher-keep" text (empty when it sent none).
  const nstl::wstring& GetKeptState() const { return kept_; }
  // Counts up whenever the top document goes (another one commits, the engine ends).
  uint32_t DocumentGeneration() const { return generation_; }
  // As if the engine had ended: what a crash does (tests).
  void EndPageProcess();

 private:
  static void OnLoadChanged(WebKitWebView* view, int event, CHtmlCtrl* self);
  static int OnDecidePolicy(WebKitWebView* view, void* decision, int type, CHtmlCtrl* self);
  static int OnScriptDialog(WebKitWebView* view, void* dialog, CHtmlCtrl* self);
  static void OnScriptMessage(WebKitUserContentManager* manager, void* result, CHtmlCtrl* self);
  static void OnLogMessage(WebKitUserContentManager* manager, void* result, CHtmlCtrl* self);
  static void OnKeepMessage(WebKitUserContentManager* manager, void* result, CHtmlCtrl* self);
  static int OnButtonPress(GtkWidget* widget, void* event, CHtmlCtrl* self);
  static void OnWebProcessTerminated(WebKitWebView* view, int reason, CHtmlCtrl* self);
  static int OnContextMenu(WebKitWebView* view, void* menu, void* event, void* hit,
                           CHtmlCtrl* self);
  static GtkWidget* OnCreate(WebKitWebView* view, void* action, CHtmlCtrl* self);

  void OnDocumentComplete();
  void OnPageProcessEnded();
  // Whether a navigation to `uri` may go on.
  bool MayLoad(const char* uri) const;
  // Loads the page; only such loads (and jumps inside it) may replace the top document.
  void LoadPage();

  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* owner_ = nullptr;
  CHtml_Host_Handlers* handlers_ = nullptr;
  WebViewScript* script_ = nullptr;  // also held by CHtmlScript once the document completed
  DragArea dragArea_;
  int designWidth_ = 0;
  uint32_t logMessages_ = 0;
  double zoom_ = 1.0;  // window pixels per page pixel

  nstl::wstring title_;
  std::string page_;  // the address Navigate was given
  nstl::wstring kept_;
  bool documentSeen_ = false;
  bool hostLoad_ = false;   // a load of the page by the view itself is on its way
  bool committed_ = false;  // a new top document committed since the last load started
  bool cameAgain_ = false;
  bool reloading_ = false;  // the engine ended; the page is being loaded again
  int reloadsWithoutPage_ = 0;
  unsigned reloadSource_ = 0;
  uint32_t generation_ = 0;
};
