/*
 * Carries calls from the program to the page and reads what the page sends back. A CallScript*
 * call either reaches the page function "MessageProc" at once through the held script object, or
 * joins queue_ while no object is held or while Replay is delivering. SetScript and DeliverQueued
 * start Replay. SuspendScript and ResumeScript swap the object but leave the queue alone, so
 * direct calls reach a returning page before the queued ones. The free functions parse "app:"
 * command text, classify navigations by their prefixes, and build escaped JSON for a call.
 */
#include "launcher/shell/html_script.h"

#include <climits>

#include "basic/str_proc.h"
#include "launcher/shell/launcher_log.h"
#include "nstl/diag.h"
#include "platform/desktop_browser.h"

namespace {

const wchar_t kMessageProc[] = L"MessageProc";
const wchar_t kErrorPrefix[] = L"Applicaion script error:\n";
const wchar_t kNativeError[] = L"FormatMessage Native Error";
const wchar_t kOpenHref[] = L"OPEN_HREF:";
const wchar_t kOpenHrefInIe[] = L"OPEN_HREF_IN_IE:";

// Blank means a space or any character from tab through carriage return (9 to 13).
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

void AppendJsonString(nstl::string* out, const nstl::wstring& text) {
  static const char kHex[] = "0123456789abcdef";
  auto unit = [out](uint32_t u) {
    char buf[6] = {'\\',        'u', kHex[u >> 12 & 15], kHex[u >> 8 & 15], kHex[u >> 4 & 15],
                   kHex[u & 15]};
    out->append(buf, 6);
  };
  *out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = char32_t(text[i]);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' &&
        c != '\'') {
      *out += static_cast<char>(c);
    } else if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  *out += '"';
}

}  // namespace

bool CHtmlScript::SetScript(IScriptObject* script) {
  if (!script) {
    DIAG_WARN("HTML Script Is NULL");
    return false;
  }
  script_ = script;
  // A Replay that is already running reads the queue size again on each step, so it also delivers
  // calls added here.
  if (!replaying_) Replay();
  return true;
}

void CHtmlScript::SuspendScript() {
  // With no object held, later calls queue; suspended_ only silences the not-ready warning.
  script_.Reset();
  suspended_ = true;
}

bool CHtmlScript::ResumeScript(IScriptObject* script) {
  if (!script) return false;
  // Without a Replay here, calls made from now on go straight to the new page, while older queued
  // calls wait for DeliverQueued.
  script_ = script;
  return true;
}

void CHtmlScript::DeliverQueued() {
  suspended_ = false;
  if (!replaying_) Replay();
}

bool CHtmlScript::CallScript(const nstl::wstring& name) {
  return CallScriptArgs(name, ScriptArgs());
}

bool CHtmlScript::CallScriptArgs(const nstl::wstring& name, const ScriptArgs& args) {
  // What the player is shown as a failure is kept with its arguments for whoever asks why.
  if (IsPageErrorCall(name)) LogPageError(name, args);
  return CallScriptEx(name, args);
}

bool CHtmlScript::CallScriptEx(const nstl::wstring& name, const ScriptArgs& args) {
  // A queued call reports true even though the page has not seen it yet.
  if (!script_ || replaying_) {
    if (!script_ && !suspended_) DIAG_WARN("HTML Script is not ready");
    Queue(name, args);
    return true;
  }
  ScriptArgs list;
  list.push_back(name);
  for (const nstl::wstring& arg : args) list.push_back(arg);
  return CallMessageProc(list);
}

bool CHtmlScript::CallMessageProc(const ScriptArgs& list) {
  if (CallFunctionArray(kMessageProc, list)) return true;
  // A callback that throws leaves the page where it was; the log is where anyone learns why.
  nstl::wstring reason = error_.substr(sizeof(kErrorPrefix) / sizeof(wchar_t) - 1);
  for (wchar_t& c : reason) {
    // Control characters become spaces so the reason stays on one log line.
    if (static_cast<uint32_t>(c) < 0x20) c = L' ';
  }
  DIAG_WARNF("page call %.80s failed: %.500s", StrProc::Narrow(list[0]).c_str(),
             StrProc::Narrow(reason).c_str());
  return false;
}

bool CHtmlScript::CallFunction(const nstl::wstring& name, const ScriptArgs& args) {
  return Call(name, args, false);
}

bool CHtmlScript::CallFunctionArray(const nstl::wstring& name, const ScriptArgs& args) {
  return Call(name, args, true);
}

bool CHtmlScript::Call(const nstl::wstring& name, const ScriptArgs& args, bool asArray) {
  nstl::wstring reason;
  // The object stays alive for the call even when the page's answer replaces it.
  Strong<IScriptObject> script = script_;
  if (script && script->Invoke(name, args, asArray, &reason)) return true;
  error_ = kErrorPrefix;
  // An empty reason from Invoke is logged as kNativeError.
  error_ += reason.empty() ? nstl::wstring(kNativeError) : reason;
  return false;
}

void CHtmlScript::Queue(const nstl::wstring& name, const ScriptArgs& args) {
  // A page that never comes must not take the program's memory with it.
  constexpr size_t kMaxQueued = 10000;
  // Once the queue is full, every further call is dropped. Only the first drop warns, until Replay
  // clears queueFull_.
  if (queue_.size() >= kMaxQueued) {
    if (!queueFull_)
      DIAG_WARNF("page call %.80s and later ones dropped: %zu calls wait for the page",
                 StrProc::Narrow(name).c_str(), kMaxQueued);
    queueFull_ = true;
    return;
  }
  queue_.push_back(PendingCall{name, args});
}

void CHtmlScript::Replay() {
  replaying_ = true;
  // Each delivery may run page commands that queue more calls behind the current ones, so the
  // queue is walked by index and an entry is copied before it is delivered.
  for (size_t i = 0; i < queue_.size(); ++i) {
    ScriptArgs list;
    list.push_back(queue_[i].name);
    for (const nstl::wstring& arg : queue_[i].args) list.push_back(arg);
    // The result is ignored because CallMessageProc already logs failures.
    CallMessageProc(list);
  }
  // Every entry was delivered exactly once, and clearing queueFull_ lets the next overflow warn
  // again.
  queue_.clear();
  queueFull_ = false;
  replaying_ = false;
}

AppCommand ParseAppCommand(const wchar_t* text) {
  AppCommand command;
  if (!text) text = L"";
  const wchar_t* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = *p == L'-';
  if (*p == L'-' || *p == L'+') ++p;
  int64_t value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    // Past the int range the number only saturates; the digits are still consumed.
    if (value <= int64_t(INT_MAX) + 1) value = value * 10 + (*p - L'0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  command.id = static_cast<int>(value);
  const wchar_t* at = text;
  while (*at && *at != L'@') ++at;
  // The first '@' anywhere in the text starts the argument, even one that comes before the digits.
  command.argument = *at ? nstl::wstring(at + 1) : nstl::wstring(L" ");
  return command;
}

bool IsAppText(const nstl::wstring& text) {
  static const wchar_t kApp[] = L"app:";
  // Text shorter than four characters cannot hold the prefix.
  if (text.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != kApp[i]) return false;
  }
  return true;
}

NavigationVerdict ClassifyNavigation(const nstl::wstring& url) {
  NavigationVerdict verdict;
  if (IsAppText(url)) {
    verdict.kind = NavigationVerdict::kAppCommand;
    verdict.text = url.substr(4);
    return verdict;
  }
  size_t at = url.find(kOpenHref);
  size_t prefix = sizeof(kOpenHref) / sizeof(wchar_t) - 1;
  // "OPEN_HREF_IN_IE:" does not contain "OPEN_HREF:", so it is searched only when the first search
  // fails. The flag set early is dropped when neither prefix is found.
  if (at == nstl::wstring::npos) {
    at = url.find(kOpenHrefInIe);
    prefix = sizeof(kOpenHrefInIe) / sizeof(wchar_t) - 1;
    verdict.inInternetExplorer = true;
  }
  if (at == nstl::wstring::npos) return NavigationVerdict();
  // Everything after the first matched prefix is the address, and it is checked as multibyte text.
  verdict.text = url.substr(at + prefix);
  nstl::string address;
  StrProc::WideToMultiByte(&address, verdict.text);
  verdict.kind = Platform::IsWebAddress(std::string(address.c_str(), address.size()))
                     ? NavigationVerdict::kOpenUrl
                     : NavigationVerdict::kRefused;
  return verdict;
}

nstl::string ScriptCallJson(const nstl::wstring& function, const ScriptArgs& args) {
  nstl::string out = "[";
  AppendJsonString(&out, function);
  out += ",[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(&out, args[i]);
  }
  out += "]]";
  return out;
}
