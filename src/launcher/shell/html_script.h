#pragma once
// The two one-way channels between the page and the program.
//
// Page to program: the page sends "app:" followed by a command number and, optionally, "@" and
// one argument; the host parses it here and hands (id, argument) to its owner window. Two more
// pseudo-addresses, "OPEN_HREF:" and "OPEN_HREF_IN_IE:", open a web address outside the window.
//
// Program to page: CHtmlScript calls the page function "MessageProc" with one array [callback
// name, arguments...]. Calls made before the page's script object exists are queued and
// delivered once each, in order, when it arrives. User-interface thread only.

#include <cstdint>

#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

using ScriptArgs = nstl::vector<nstl::wstring>;

// The page's script object: calls one global page function with string arguments.
class IScriptObject : public RefCounter {
 public:
  // Calls the page function `name` with each string as its own argument, or (asArray) with one
  // array of the strings that also answers `toArray()`. The strings reach the page as data,
  // whatever they hold. Returns once the page function has returned; on failure false, with
  // the page's or the host's reason in `error`.
  virtual bool Invoke(const nstl::wstring& name, const ScriptArgs& args, bool asArray,
                      nstl::wstring* error) = 0;
};

class IHtmlScript {
 public:
  virtual ~IHtmlScript() = default;
  // The page function `name` with each string as its own argument.
  virtual bool CallFunction(const nstl::wstring& name, const ScriptArgs& args) = 0;
  // The page function `name` with one argument, an array of the strings.
  virtual bool CallFunctionArray(const nstl::wstring& name, const ScriptArgs& args) = 0;
};

class CHtmlScript : public IHtmlScript {
 public:
  CHtmlScript() = default;
  ~CHtmlScript() override = default;
  CHtmlScript(const CHtmlScript&) = delete;
  CHtmlScript& operator=(const CHtmlScript&) = delete;

  // Holds the page's script object and delivers the queued calls. Null warns
  // "HTML Script Is NULL" and returns false.
  bool SetScript(IScriptObject* script);
  bool HasScript() const { return bool(script_); }
  // The page's engine ended: calls wait in the queue again (quietly) until ResumeScript.
  void SuspendScript();
  // The page came again: holds its script object but keeps the queue for DeliverQueued, so
  // that the owner's handshake reaches the new page before what the program said meanwhile.
  bool ResumeScript(IScriptObject* script);
  void DeliverQueued();

  // "MessageProc" ([name, args...]). Before the script object exists the call is queued, warns
  // "HTML Script is not ready" and returns true.
  bool CallScript(const nstl::wstring& name);
  bool CallScriptArgs(const nstl::wstring& name, const ScriptArgs& args);
  bool CallScriptEx(const nstl::wstring& name, const ScriptArgs& args);

  bool CallFunction(const nstl::wstring& name, const ScriptArgs& args) override;
  bool CallFunctionArray(const nstl::wstring& name, const ScriptArgs& args) override;

  // "Applicaion script error:\n" and the reason of the last failed call.
  const nstl::wstring& GetLastError() const { return error_; }
  size_t GetPendingCount() const { return queue_.size(); }

 private:
  struct PendingCall {
    nstl::wstring name;
    ScriptArgs args;
  };

  bool Call(const nstl::wstring& name, const ScriptArgs& args, bool asArray);
  // "MessageProc" with [name, args...]; a failure is logged with the callback's name.
  bool CallMessageProc(const ScriptArgs& list);
  void Queue(const nstl::wstring& name, const ScriptArgs& args);
  void Replay();

  Strong<IScriptObject> script_;
  nstl::wstring error_;
  nstl::vector<PendingCall> queue_;
  bool suspended_ = false;
  bool queueFull_ = false;
  // While the queue is delivered, new calls (from commands the page sends meanwhile) go behind
  // it, so the page sees every call in the order the program made it.
  bool replaying_ = false;
};

// A page command: the text after "app:". The id is the leading decimal number (blanks skipped,
// an optional sign; no digits give 0; beyond the int range it clamps); the argument is the rest
// after the first "@", or " " when there is none.
struct AppCommand {
  int id = 0;
  nstl::wstring argument;
};
AppCommand ParseAppCommand(const wchar_t* text);

// What a navigation of the page means to the host.
struct NavigationVerdict {
  enum Kind {
    kProceed,     // an ordinary navigation
    kAppCommand,  // "app:" + text: never executed from a navigation
    kOpenUrl,     // "OPEN_HREF:" or "OPEN_HREF_IN_IE:" + an http or https address in text
    kRefused,     // one of those prefixes followed by anything else (text)
  };
  Kind kind = kProceed;
  nstl::wstring text;
  bool inInternetExplorer = false;
};
// "app:" counts only at the start (any letter case); the "OPEN_HREF" prefixes anywhere in the
// address, exact case, since a relative link is resolved against the page's own address first.
NavigationVerdict ClassifyNavigation(const nstl::wstring& url);

// True when `text` starts with "app:" in any letter case.
bool IsAppText(const nstl::wstring& text);

// [function, [args...]] as JSON text in plain ASCII: every character outside printable ASCII, and
// the quote, backslash, '<', '>', '&' and '\'' are escaped; code points that are not characters
// (surrogates, beyond U+10FFFF) become U+FFFD.
nstl::string ScriptCallJson(const nstl::wstring& function, const ScriptArgs& args);
