#include "launcher/shell/html_ctrl.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "basic/str_proc.h"
#include "launcher/shell/html_dialog.h"
#include "launcher/shell/vfs_protocol.h"
#include "nstl/diag.h"
#include "platform/message_box.h"

namespace {

const char kChannel[] = "launcher";
const char kLogChannel[] = "launcherlog";
const char kKeepChannel[] = "launcherkeep";
const char kWorld[] = "launcher";
// A page message is one command text; nothing the pages send comes near this.
constexpr size_t kMaxMessageBytes = 1 << 20;
// What of a page's log message reaches launcher.log.
constexpr size_t kMaxLogChars = 2000;
constexpr size_t kMaxLogWhereChars = 300;
// A page that logs in a loop must not fill the player's disk.
constexpr uint32_t kMaxLogMessages = 1000;
// What a page keeps for the case that its engine ends: a screen and a few lists' heads.
constexpr size_t kMaxKeptBytes = size_t{256} * 1024;
// A page whose engine ends this often in a row, without a word from a new page, is given up.
constexpr int kMaxReloadsWithoutPage = 3;

// Runs in its own script world in the top frame of "vfs" documents only. The page reaches it
// through DOM events, which every world shares; the message handler exists in this world alone.
const char kChannelScript[] = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'vfs:') return;
  const channel = window.webkit.messageHandlers.launcher;
  const send = function (text) {
    if (typeof text === 'string') channel.postMessage(text);
  };
  window.addEventListener('launcher-app', function (event) { send(event.detail); }, true);
  const log = window.webkit.messageHandlers.launcherlog;
  window.addEventListener('launcher-log', function (event) {
    if (typeof event.detail === 'string') log.postMessage(event.detail);
  }, true);
  const keep = window.webkit.messageHandlers.launcherkeep;
  window.addEventListener('launcher-keep', function (event) {
    if (typeof event.detail === 'string') keep.postMessage(event.detail);
  }, true);
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    let node = event.target;
    while (node && !(node.nodeType === 1 && node.localName === 'a' && node.hasAttribute('href')))
      node = node.parentNode;
    if (!node) return;
    const href = node.getAttribute('href').replace(/^\s+/, '');
    // Links out of the window go through this channel too, so that only this document, never
    // a frame, can open the desktop's browser.
    if (!/^app:/i.test(href) && href.indexOf('OPEN_HREF') < 0) return;
    event.preventDefault();
    send(href);
  }, false);
})();)JS";

// Runs in the page's own world, before its scripts: what the page writes to its console and
// the errors nobody caught go to the channel's world as "launcher-log" events, whose text is
// the kind, the place (file:line) and the message, one per line (the message last).
const char kLogScript[] = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'vfs:') return;
  const post = function (kind, where, text) {
    try {
      window.dispatchEvent(new CustomEvent('launcher-log',
                                           { detail: kind + '\n' + where + '\n' + text }));
    } catch (e) {}
  };
  const show = function (value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    try {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (e) {
      return String(value);
    }
  };
  // The frame below the console function in the stack: "name@file:line:column".
  const caller = function () {
    const frames = String(new Error().stack || '').split('\n');
    const frame = frames[2] || '';
    return frame.substring(frame.lastIndexOf('@') + 1);
  };
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    const original = console[level];
    console[level] = function () {
      post('console.' + level, caller(), Array.prototype.map.call(arguments, show).join(' '));
      if (typeof original === 'function') return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (event) {
    // A picture or script that failed to load is an error event without a message.
    if (!(event instanceof ErrorEvent)) return;
    post('error', event.filename + ':' + event.lineno + ':' + event.colno, String(event.message));
  }, true);
  window.addEventListener('unhandledrejection', function (event) {
    const reason = event.reason;
    const where = reason && reason.sourceURL ? reason.sourceURL + ':' + reason.line : '';
    post('unhandled rejection', where, show(reason));
  });
})();)JS";

// Call a global page function with the strings as data: they arrive as one JSON text that the
// page parses, so no argument is ever part of the script's source.
const char kCallSpread[] = R"JS(const c = JSON.parse(call);
const f = window[c[0]];
if (typeof f !== 'function') throw new TypeError(c[0] + ' is not a function');
f.apply(window, c[1]);)JS";

const char kCallArray[] = R"JS(const c = JSON.parse(call);
const f = window[c[0]];
if (typeof f !== 'function') throw new TypeError(c[0] + ' is not a function');
const a = c[1];
Object.defineProperty(a, 'toArray', {
  value: function () { return Array.prototype.slice.call(this); }
});
f.call(window, a);)JS";

// One page call in flight. The waiter and the completion share it; whichever is last frees it.
struct CallState {
  bool done = false;
  bool abandoned = false;
  bool ok = false;
  nstl::wstring error;
};

#if defined(__SANITIZE_THREAD__)
#define LAUNCHER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LAUNCHER_THREAD_SANITIZER 1
#endif
#endif

// Before this process's first use of the browser engine. Under ThreadSanitizer, the script
// engine's collector and its traps stop the UI thread with a signal and wait for the answer,
// while the sanitizer holds a signal back as long as the thread is inside one of its hooks: a
// UI thread that waits there for the collector never answers (a page test hung so). Such a
// build's own script engine does without collection and with polling traps. This is set in
// the process rather than through the engine's environment variables, which the page's own
// process would inherit: that process is not sanitized, and without its collector a page
// test's page process grew past a gigabyte and once ended in the middle of the test.
void PrepareScriptEngine() {
#ifdef LAUNCHER_THREAD_SANITIZER
  static const bool prepared = [] {
    const bool set =
        jsc_options_set_boolean("useGC", FALSE) && jsc_options_set_boolean("usePollingTraps", TRUE);
    if (!set) DIAG_WARN("the script engine kept its collector and signal traps");
    return set;
  }();
  (void)prepared;
#endif
}

void OnCallDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<CallState*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) g_object_unref(value);
  if (call->abandoned) {
    std::unique_ptr<CallState> owned(call);  // the caller has gone and left it to us
  } else {
    call->done = true;
    call->ok = !error;
    if (error) call->error = StrProc::Wide(error->message);
  }
  if (error) g_error_free(error);
}

}  // namespace

// The page's script object over the view. Calls return when the page function has returned:
// the web process answers a call only after everything the function sent to the program (its
// page commands), and on the same channel, so those commands are handled before the call
// returns here, as the ready handshake needs.
class WebViewScript final : public IScriptObject {
 public:
  WebViewScript(WebKitWebView* view, const CHtmlCtrl* owner) : view_(view), owner_(owner) {}
  void Detach() {
    view_ = nullptr;
    owner_ = nullptr;
  }

  bool Invoke(const nstl::wstring& name, const ScriptArgs& args, bool asArray,
              nstl::wstring* error) override {
    if (!view_) {
      *error = L"the page is gone";
      return false;
    }
    // What the program tells its page (the player's login among it) is for no other document.
    if (!owner_ || !owner_->ShowsOwnPage()) {
      const char* uri = webkit_web_view_get_uri(view_);
      DIAG_WARNF("page call %.80s dropped: the window shows %.200s", StrProc::Narrow(name).c_str(),
                 uri ? uri : "nothing");
      *error = L"the window does not show the launcher's page";
      return false;
    }
    nstl::string json = ScriptCallJson(name, args);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "call", g_variant_new_string(json.c_str()));
    auto call = std::make_unique<CallState>();
    // Held for the wait: a page command handled meanwhile may end the dialog.
    Strong<IScriptObject> self(this);
    // A call to a document that goes (another one commits, its engine ends) never answers.
    const uint32_t generation = owner_->DocumentGeneration();
    webkit_web_view_call_async_javascript_function(view_, asArray ? kCallArray : kCallSpread, -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   nullptr, OnCallDone, call.get());
    while (!call->done && view_ && owner_ && owner_->DocumentGeneration() == generation)
      g_main_context_iteration(nullptr, TRUE);
    if (!call->done) {
      // The completion still comes and frees the record.
      call.release()->abandoned = true;
      *error = L"the page is gone";
      return false;
    }
    bool ok = call->ok;
    *error = call->error;
    return ok;
  }

 private:
  WebKitWebView* view_;
  const CHtmlCtrl* owner_;
};

DragArea DragArea::Fitted(int designWidth, int viewWidth, double zoom) const {
  if (designWidth <= 0 || !IsSet()) return *this;
  DragArea area;
  area.left = static_cast<int>(left * zoom);
  area.top = static_cast<int>(top * zoom);
  area.bottom = static_cast<int>(bottom * zoom);
  area.right = viewWidth - static_cast<int>(std::lround((designWidth - right) * zoom));
  return area;
}

CHtmlCtrl::~CHtmlCtrl() { Destroy(); }

void CHtmlCtrl::SetZoom(double zoom, int designWidth, double textScale) {
  zoom_ = zoom * textScale;
  designWidth_ = designWidth;
  if (view_) webkit_web_view_set_zoom_level(view_, zoom);
}

GtkWidget* CHtmlCtrl::GetWidget() const { return view_ ? GTK_WIDGET(view_) : nullptr; }

bool CHtmlCtrl::CreateFromDialog(GtkWindow* window, CHtml_Host_Handlers* handlers,
                                 const DragArea& dragArea) {
  if (view_ || !window) return false;
  PrepareScriptEngine();
  InstallVfsScheme();
  owner_ = window;
  handlers_ = handlers;
  dragArea_ = dragArea;

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-received::launcher", G_CALLBACK(OnScriptMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kChannel, kWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_, "script-message-received::launcherlog", G_CALLBACK(OnLogMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kLogChannel,
                                                                       kWorld);
  g_signal_connect(content_, "script-message-received::launcherkeep", G_CALLBACK(OnKeepMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kKeepChannel,
                                                                       kWorld);
  script = webkit_user_script_new(kLogScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_,
                                       "web-context", webkit_web_context_get_default(), nullptr));
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // "vfs" is a local scheme; without this each of its documents is an origin of its own, even
  // to its own scripts, whose errors then reach the log as a bare "Script error." without the
  // place. Other schemes stay other origins.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  // Files dropped on the window must not replace the page.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  return true;
}

void CHtmlCtrl::Destroy() {
  if (reloadSource_) {
    g_source_remove(reloadSource_);
    reloadSource_ = 0;
  }
  if (script_) {
    script_->Detach();
    script_ = nullptr;
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_view_stop_loading(view_);
    g_object_unref(view_);
    view_ = nullptr;
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  handlers_ = nullptr;
  owner_ = nullptr;
}

void CHtmlCtrl::Navigate(const nstl::wstring& url) {
  if (!view_) return;
  page_ = StrProc::Narrow(url).c_str();
  LoadPage();
}

void CHtmlCtrl::LoadPage() {
  if (!view_ || page_.empty()) return;
  hostLoad_ = true;
  webkit_web_view_load_uri(view_, page_.c_str());
}

namespace {

// An address without its fragment: a jump inside the page is still the page.
std::string WithoutFragment(const char* uri) {
  std::string text = uri ? uri : "";
  size_t hash = text.find('#');
  return hash == std::string::npos ? text : text.substr(0, hash);
}

}  // namespace

bool CHtmlCtrl::MayLoad(const char* uri) const {
  std::string target = uri ? uri : "";
  // The page itself, when the view loads it; a jump inside the page it shows.
  if (WithoutFragment(target.c_str()) == WithoutFragment(page_.c_str()) &&
      (hostLoad_ || (ShowsOwnPage() && target.find('#') != std::string::npos)))
    return true;
  // A frame's own document inside the page: a navigation does not say which frame it is for,
  // and the engine itself never lets a top document become a data one.
  return target.rfind("data:", 0) == 0 || target == "about:srcdoc";
}

bool CHtmlCtrl::ShowsOwnPage() const {
  if (!view_ || page_.empty()) return false;
  return WithoutFragment(webkit_web_view_get_uri(view_)) == WithoutFragment(page_.c_str());
}

bool CHtmlCtrl::OnAppUrl(const wchar_t* text) {
  if (!text) return true;
  AppCommand command = ParseAppCommand(text);
  return handlers_ ? handlers_->OnAppCommand(command.id, command.argument.c_str()) : true;
}

void CHtmlCtrl::OnDocumentComplete() {
  if (reloading_) {
    // The page after its engine ended: a script object of its own, the owner's handshake
    // first, then what the program said while the page was away.
    if (!ShowsOwnPage()) return;
    reloading_ = false;
    cameAgain_ = true;
    script_ = new WebViewScript(view_, this);
    ResumeScript(script_);
    if (handlers_) handlers_->OnDocumentReady();
    DeliverQueued();
    return;
  }
  // Only the first document brings the script object; later documents of this view keep it.
  if (documentSeen_) {
    // The view loaded its page anew: without a new handshake it would sit on its first
    // screen with every button dead.
    cameAgain_ = false;
    if (handlers_ && ShowsOwnPage()) handlers_->OnDocumentReady();
    return;
  }
  documentSeen_ = true;
  script_ = new WebViewScript(view_, this);
  SetScript(script_);
  if (view_) title_ = StrProc::Wide(webkit_web_view_get_title(view_));
  if (handlers_) handlers_->OnDocumentReady();
}

void CHtmlCtrl::OnLoadChanged(WebKitWebView*, int event, CHtmlCtrl* self) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->committed_ = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->committed_ = true;
      self->hostLoad_ = false;
      ++self->generation_;
      break;
    case WEBKIT_LOAD_FINISHED:
      // A page that failed to load completes with the engine's error page, as the handshake of
      // an owner expects: its call then fails and the owner gives up. A load that was stopped
      // before it committed leaves the document as it was.
      if (!self->committed_) break;
      self->committed_ = false;
      self->OnDocumentComplete();
      break;
    default:
      break;
  }
}

int CHtmlCtrl::OnDecidePolicy(WebKitWebView*, void* decision, int type, CHtmlCtrl* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* policy = static_cast<WebKitPolicyDecision*>(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(policy));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  // The window is the launcher's, not a browser: no second window, no reload, no history.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    DIAG_WARNF("new window refused: %.200s", uri);
    webkit_policy_decision_ignore(policy);
    return TRUE;
  }
  WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
    DIAG_WARNF("%s refused: %.200s", kind == WEBKIT_NAVIGATION_TYPE_RELOAD ? "reload" : "history",
               uri);
    webkit_policy_decision_ignore(policy);
    return TRUE;
  }
  NavigationVerdict verdict = ClassifyNavigation(StrProc::Wide(uri));
  switch (verdict.kind) {
    case NavigationVerdict::kProceed:
      if (self->MayLoad(uri)) return FALSE;
      DIAG_WARNF("navigation away from the page refused: %.200s", uri);
      break;
    case NavigationVerdict::kAppCommand:
      // Any frame of any origin can navigate somewhere; commands come only through the
      // channel of the top document.
      DIAG_WARNF("page command by navigation ignored: %.200s", uri);
      break;
    case NavigationVerdict::kOpenUrl:
    case NavigationVerdict::kRefused:
      // A navigation does not tell which frame made it; links out of the window come through
      // the top document's channel instead.
      DIAG_WARNF("link out of the window by navigation ignored: %.200s", uri);
      break;
  }
  webkit_policy_decision_ignore(policy);
  return TRUE;
}

int CHtmlCtrl::OnContextMenu(WebKitWebView*, void*, void*, void*, CHtmlCtrl*) {
  // Its entries (reload, back, inspect) belong to a browser.
  return TRUE;
}

GtkWidget* CHtmlCtrl::OnCreate(WebKitWebView*, void* action, CHtmlCtrl*) {
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(static_cast<WebKitNavigationAction*>(action));
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  DIAG_WARNF("new window refused: %.200s", uri ? uri : "");
  return nullptr;
}

int CHtmlCtrl::OnScriptDialog(WebKitWebView*, void* dialog, CHtmlCtrl* self) {
  auto* script = static_cast<WebKitScriptDialog*>(dialog);
  if (!self->handlers_) return FALSE;
  nstl::wstring text = StrProc::Wide(webkit_script_dialog_get_message(script));
  switch (webkit_script_dialog_get_dialog_type(script)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      self->handlers_->ShowMessage(text, Platform::kMbOk | Platform::kMbIconWarning);
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
      int answer =
          self->handlers_->ShowMessage(text, Platform::kMbOkCancel | Platform::kMbIconQuestion);
      webkit_script_dialog_confirm_set_confirmed(script, answer == Platform::kIdOk);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CHtmlCtrl::OnScriptMessage(WebKitUserContentManager*, void* result, CHtmlCtrl* self) {
  JSCValue* value =
      webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value)) {
    DIAG_WARN("page message that is not text ignored");
    return;
  }
  // Owned here: the engine's strings come from its allocator, where a leak would go unseen.
  std::unique_ptr<char, decltype(&g_free)> utf8(jsc_value_to_string(value), g_free);
  size_t length = utf8 ? std::strlen(utf8.get()) : 0;
  if (length > kMaxMessageBytes) {
    DIAG_WARNF("page message of %zu bytes ignored", length);
    return;
  }
  // The channel lives in "vfs" top documents only; of those, only the window's own page speaks.
  if (!self->ShowsOwnPage()) {
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    DIAG_WARNF("page message from %.200s dropped: not the window's page", uri ? uri : "nothing");
    return;
  }
  nstl::wstring text = StrProc::Wide(utf8.get());
  if (IsAppText(text)) {
    // The page answers: its engine lives.
    self->reloadsWithoutPage_ = 0;
    self->OnAppUrl(text.c_str() + 4);
    return;
  }
  NavigationVerdict verdict = ClassifyNavigation(text);
  switch (verdict.kind) {
    case NavigationVerdict::kOpenUrl:
      if (self->handlers_) self->handlers_->OpenUrl(verdict.text, verdict.inInternetExplorer);
      break;
    case NavigationVerdict::kRefused:
      DIAG_WARNF("not a web address, not opened: %.200s", utf8.get());
      break;
    default:
      DIAG_WARNF("page message that is no command ignored: %.200s", utf8.get());
      break;
  }
}

namespace {

// The piece of a page's log text fit for one log line: control characters become blanks, and
// it is cut at `limit` characters.
nstl::string LogPiece(const nstl::wstring& text, size_t limit) {
  nstl::wstring clean;
  for (size_t i = 0; i < text.size() && clean.size() < limit; ++i) {
    wchar_t c = text[i];
    clean.push_back(static_cast<uint32_t>(c) < 0x20 || c == 0x7F ? L' ' : c);
  }
  if (text.size() > limit) clean += L"...";
  return StrProc::Narrow(clean);
}

}  // namespace

void CHtmlCtrl::OnLogMessage(WebKitUserContentManager*, void* result, CHtmlCtrl* self) {
  JSCValue* value =
      webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value) || !self->ShowsOwnPage()) return;
  std::unique_ptr<char, decltype(&g_free)> utf8(jsc_value_to_string(value), g_free);
  if (!utf8 || std::strlen(utf8.get()) > kMaxMessageBytes) return;
  if (self->logMessages_ > kMaxLogMessages) return;
  if (self->logMessages_ == kMaxLogMessages) {
    ++self->logMessages_;
    DIAG_WARNF("page log: %u messages; the window's further ones are not logged", kMaxLogMessages);
    return;
  }
  ++self->logMessages_;
  LogPageMessage(StrProc::Wide(utf8.get()));
}

void CHtmlCtrl::OnKeepMessage(WebKitUserContentManager*, void* result, CHtmlCtrl* self) {
  JSCValue* value =
      webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value) || !self->ShowsOwnPage()) return;
  std::unique_ptr<char, decltype(&g_free)> utf8(jsc_value_to_string(value), g_free);
  if (!utf8) return;
  size_t length = std::strlen(utf8.get());
  if (length > kMaxKeptBytes) {
    DIAG_WARNF("page state of %zu bytes not kept", length);
    return;
  }
  self->kept_ = StrProc::Wide(utf8.get());
}

void LogPageMessage(const nstl::wstring& message) {
  size_t first = message.find(L'\n');
  size_t second = first == nstl::wstring::npos ? first : message.find(L'\n', first + 1);
  if (second == nstl::wstring::npos) return;
  nstl::string kind = LogPiece(message.substr(0, first), 40);
  nstl::string where = LogPiece(message.substr(first + 1, second - first - 1), kMaxLogWhereChars);
  nstl::string text = LogPiece(message.substr(second + 1), kMaxLogChars);
  if (where.empty()) {
    DIAG_WARNF("page %s: %s", kind.c_str(), text.c_str());
  } else {
    DIAG_WARNF("page %s: %s (%s)", kind.c_str(), text.c_str(), where.c_str());
  }
}

int CHtmlCtrl::OnButtonPress(GtkWidget*, void* event, CHtmlCtrl* self) {
  auto* button = static_cast<GdkEventButton*>(event);
  // The mouse's back and forward buttons: there is no history to go through.
  if (button->button == 8 || button->button == 9) return TRUE;
  if (button->type != GDK_BUTTON_PRESS || button->button != 1) return FALSE;
  // The view fills the window, so its coordinates are the window's.
  DragArea area = self->dragArea_.Fitted(
      self->designWidth_, gtk_widget_get_allocated_width(GTK_WIDGET(self->view_)), self->zoom_);
  if (!area.Contains(static_cast<int>(button->x), static_cast<int>(button->y))) return FALSE;
  gtk_window_begin_move_drag(self->owner_, 1, static_cast<int>(button->x_root),
                             static_cast<int>(button->y_root), button->time);
  return TRUE;
}

void CHtmlCtrl::OnWebProcessTerminated(WebKitWebView*, int reason, CHtmlCtrl* self) {
  DIAG_WARNF("page process ended (reason %d)", reason);
  self->OnPageProcessEnded();
}

void CHtmlCtrl::EndPageProcess() {
  if (view_) webkit_web_view_terminate_web_process(view_);
}

void CHtmlCtrl::OnPageProcessEnded() {
  ++generation_;
  if (script_) {
    script_->Detach();
    script_ = nullptr;
  }
  // Before the first document there is no handshake to lose: the load simply fails.
  if (!documentSeen_) return;
  SuspendScript();
  reloading_ = true;
  if (++reloadsWithoutPage_ > kMaxReloadsWithoutPage) {
    DIAG_WARNF("the page's engine ended %d times without the page answering; the window gives up",
               reloadsWithoutPage_);
    if (handlers_) handlers_->OnPageLost();
    return;
  }
  DIAG_WARN("loading the page again");
  if (reloadSource_) return;
  reloadSource_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CHtmlCtrl*>(data);
        self->reloadSource_ = 0;
        self->LoadPage();
        return G_SOURCE_REMOVE;
      },
      this);
}
