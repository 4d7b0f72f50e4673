/*
 * Checks the shell's script plumbing without a window: how an "app:" command text splits into an
 * id and an argument, how a navigation address is sorted into proceed, command, outside link or
 * refusal, and how CHtmlScript delivers calls to a page object. Calls made before a script object
 * is set wait in a queue; SetScript hands that queue to the page once, in order, wrapped as
 * MessageProc calls. RecordingScript stands in for the page, and ScriptCallJson is checked for the
 * exact text a call becomes.
 */
#include "launcher/shell/html_script.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/warning_capture.h"

namespace {

// Copies by length rather than up to the first nul, so strings with embedded nuls compare
// correctly.
std::wstring W(const nstl::wstring& s) { return std::wstring(s.c_str(), s.size()); }

// --- page commands -------------------------------------------------------------------------

struct CommandCase {
  const wchar_t* text;  // after "app:"
  int id;
  const wchar_t* argument;
};

// The id is read like a decimal number after leading whitespace and an optional sign, stopping at
// the first non-digit and clamping to INT_MIN or INT_MAX. The argument is everything after the
// first '@' and is a single space when there is no '@'. For example "12x@y" gives 12 and "y".
TEST(ShellAppCommand, ParsesIdAndArgument) {
  const CommandCase cases[] = {
      {L"30", 30, L" "},
      {L"9000@name@x", 9000, L"name@x"},
      {L"20@", 20, L""},
      {L"20@ x ", 20, L" x "},
      {L"letters", 0, L" "},
      {L"", 0, L" "},
      {L"  \t42rest", 42, L" "},
      {L"-5@a", -5, L"a"},
      {L"+7", 7, L" "},
      {L"@only", 0, L"only"},
      {L"12x@y", 12, L"y"},
      {L"2147483647", INT_MAX, L" "},
      {L"2147483648", INT_MAX, L" "},
      {L"99999999999999999999999@big", INT_MAX, L"big"},
      {L"-2147483648", INT_MIN, L" "},
      {L"-99999999999999999999", INT_MIN, L" "},
      {L"5@\u2028</script>\"'", 5, L"\u2028</script>\"'"},
  };
  for (const CommandCase& c : cases) {
    AppCommand command = ParseAppCommand(c.text);
    EXPECT_EQ(command.id, c.id) << c.text;
    EXPECT_EQ(W(command.argument), c.argument) << c.text;
  }
  // A null text takes the same defaults as a text with no digits and no '@'.
  AppCommand none = ParseAppCommand(nullptr);
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(W(none.argument), L" ");
}

// --- navigation filter ---------------------------------------------------------------------

struct NavigationCase {
  const wchar_t* url;
  NavigationVerdict::Kind kind;
  const wchar_t* text;
  bool inInternetExplorer;
};

// "app:" is matched without regard to case, while OPEN_HREF and OPEN_HREF_IN_IE must be upper case
// and may follow a resolved page path. An outside link is opened only when it is http or https
// with a host and no spaces, line breaks or backslashes.
TEST(ShellNavigation, ClassifiesCommandsAndOutsideLinks) {
  using V = NavigationVerdict;
  const NavigationCase cases[] = {
      {L"vfs://Launcher/res/launcher.htm", V::kProceed, L"", false},
      {L"app:20@x", V::kAppCommand, L"20@x", false},
      {L"APP:20@x", V::kAppCommand, L"20@x", false},
      {L"xapp:20", V::kProceed, L"", false},
      {L"OPEN_HREF:https://example.com/news?id=1", V::kOpenUrl, L"https://example.com/news?id=1",
       false},
      // A relative link is resolved against the page's address first.
      {L"vfs://Launcher/res/OPEN_HREF:http://example.com/a%20b", V::kOpenUrl,
       L"http://example.com/a%20b", false},
      {L"vfs://Launcher/res/OPEN_HREF_IN_IE:HTTP://Example.com", V::kOpenUrl, L"HTTP://Example.com",
       true},
      {L"open_href:http://example.com", V::kProceed, L"", false},
      // Only web addresses leave the window: never a program, a local file or a script.
      {L"OPEN_HREF:file:///etc/passwd", V::kRefused, L"file:///etc/passwd", false},
      {L"OPEN_HREF:/usr/bin/xterm", V::kRefused, L"/usr/bin/xterm", false},
      {L"OPEN_HREF:javascript:alert(1)", V::kRefused, L"javascript:alert(1)", false},
      {L"OPEN_HREF_IN_IE:vfs://Launcher/x", V::kRefused, L"vfs://Launcher/x", true},
      {L"OPEN_HREF:http://", V::kRefused, L"http://", false},
      {L"OPEN_HREF:http:///path", V::kRefused, L"http:///path", false},
      {L"OPEN_HREF:http://a b", V::kRefused, L"http://a b", false},
      {L"OPEN_HREF:http://host\n.com", V::kRefused, L"http://host\n.com", false},
      {L"OPEN_HREF:https:\\\\evil", V::kRefused, L"https:\\\\evil", false},
      {L"OPEN_HREF:", V::kRefused, L"", false},
  };
  for (const NavigationCase& c : cases) {
    NavigationVerdict verdict = ClassifyNavigation(c.url);
    EXPECT_EQ(verdict.kind, c.kind) << c.url;
    // For kProceed the verdict's text and flag carry nothing, so they are not compared.
    if (c.kind != V::kProceed) {
      EXPECT_EQ(W(verdict.text), c.text) << c.url;
      EXPECT_EQ(verdict.inInternetExplorer, c.inInternetExplorer) << c.url;
    }
  }
}

// --- program to page -----------------------------------------------------------------------

// A page that records every call; `onCall` runs inside a call, as page commands do.
class RecordingScript : public IScriptObject {
 public:
  // One record per Invoke; asArray tells a MessageProc array delivery from a direct CallFunction.
  struct Call {
    std::wstring name;
    std::vector<std::wstring> args;
    bool asArray;
  };
  std::vector<Call> calls;
  std::function<void(const Call&)> onCall;
  bool fail = false;

  bool Invoke(const nstl::wstring& name, const ScriptArgs& args, bool asArray,
              nstl::wstring* error) override {
    Call call{W(name), {}, asArray};
    for (const nstl::wstring& a : args) call.args.push_back(W(a));
    calls.push_back(call);
    // Runs before the result is returned, so the hook can make a nested call the way a page
    // command handler would.
    if (onCall) onCall(call);
    // The error is written only on failure, and the call is still recorded first.
    if (fail) *error = L"TypeError: MessageProc is not a function";
    return !fail;
  }
};

std::vector<std::wstring> List(std::initializer_list<const wchar_t*> items) {
  return std::vector<std::wstring>(items.begin(), items.end());
}

ScriptArgs Args(std::initializer_list<const wchar_t*> items) {
  ScriptArgs args;
  for (const wchar_t* item : items) args.push_back(item);
  return args;
}

// Each early call returns true and warns once, three warnings in total. Delivery happens inside
// SetScript, which empties the pending count.
TEST(ShellHtmlScript, CallsBeforeTheScriptAreDeliveredOnceInOrder) {
  CHtmlScript script;
  std::string out = TestSupport::Captured([&] {
    EXPECT_TRUE(script.CallScriptArgs(L"First", Args({L"1"})));
    EXPECT_TRUE(script.CallScript(L"Second"));
    EXPECT_TRUE(script.CallScriptEx(L"Third", Args({L"a", L"b"})));
  });
  EXPECT_TRUE(TestSupport::IsWarning(out, "html_script.cpp", "HTML Script is not ready", 3));
  EXPECT_EQ(script.GetPendingCount(), 3u);

  // The page object is created before being set so that its recorded calls can be inspected after
  // delivery.
  Strong<RecordingScript> page(new RecordingScript);
  EXPECT_TRUE(script.SetScript(page.Get()));
  ASSERT_EQ(page->calls.size(), 3u);
  for (const auto& call : page->calls) {
    EXPECT_EQ(call.name, L"MessageProc");
    EXPECT_TRUE(call.asArray);
  }
  EXPECT_EQ(page->calls[0].args, List({L"First", L"1"}));
  EXPECT_EQ(page->calls[1].args, List({L"Second"}));  // still a one-element array
  EXPECT_EQ(page->calls[2].args, List({L"Third", L"a", L"b"}));
  EXPECT_EQ(script.GetPendingCount(), 0u);

  // A later script object replays nothing; live calls go straight through.
  Strong<RecordingScript> second(new RecordingScript);
  EXPECT_TRUE(script.SetScript(second.Get()));
  EXPECT_TRUE(second->calls.empty());
  EXPECT_TRUE(script.CallScript(L"Live"));
  ASSERT_EQ(second->calls.size(), 1u);
  EXPECT_EQ(second->calls[0].args, List({L"Live"}));
}

// The expected order A, B, FromCommand shows that the nested call is appended behind the queue
// instead of being invoked at once.
TEST(ShellHtmlScript, CallsMadeWhileTheQueueIsDeliveredFollowIt) {
  // The first queued call makes the page send a command whose handler calls the page again:
  // that call must not overtake the calls still queued.
  CHtmlScript script;
  TestSupport::Captured([&] {
    script.CallScript(L"A");
    script.CallScript(L"B");
  });
  Strong<RecordingScript> page(new RecordingScript);
  page->onCall = [&](const RecordingScript::Call& call) {
    if (call.args[0] == L"A") {
      EXPECT_TRUE(script.CallScript(L"FromCommand"));
    }
  };
  script.SetScript(page.Get());
  ASSERT_EQ(page->calls.size(), 3u);
  EXPECT_EQ(page->calls[0].args, List({L"A"}));
  EXPECT_EQ(page->calls[1].args, List({L"B"}));
  EXPECT_EQ(page->calls[2].args, List({L"FromCommand"}));
  EXPECT_EQ(script.GetPendingCount(), 0u);
}

TEST(ShellHtmlScript, FailedCallsKeepTheErrorText) {
  CHtmlScript script;
  // A null script object is rejected with a warning, and no queue is delivered to it.
  std::string out = TestSupport::Captured([&] { EXPECT_FALSE(script.SetScript(nullptr)); });
  EXPECT_TRUE(TestSupport::IsWarning(out, "html_script.cpp", "HTML Script Is NULL"));

  Strong<RecordingScript> page(new RecordingScript);
  page->fail = true;
  script.SetScript(page.Get());
  // GetLastError is the page's error text behind a fixed prefix and a line break.
  EXPECT_FALSE(script.CallScriptArgs(L"X", Args({L"1"})));
  EXPECT_EQ(W(script.GetLastError()),
            L"Applicaion script error:\nTypeError: MessageProc is not a function");

  // CallFunction invokes the named function directly with the arguments as they are, without a
  // MessageProc wrapper or array.
  EXPECT_FALSE(script.CallFunction(L"Direct", Args({L"p", L"q"})));
  ASSERT_EQ(page->calls.size(), 2u);
  EXPECT_FALSE(page->calls[1].asArray);
  EXPECT_EQ(page->calls[1].name, L"Direct");
  EXPECT_EQ(page->calls[1].args, List({L"p", L"q"}));
}

TEST(ShellHtmlScript, CallTextIsPlainAsciiJsonData) {
  ScriptArgs args =
      Args({L"a\"b\\c", L"</script>", L"\u2028\u2029", L"\x01\n", L"\u00e9\U0001F600"});
  args.push_back(nstl::wstring(1, wchar_t(0xD800)));    // a lone surrogate is no character
  args.push_back(nstl::wstring(1, wchar_t(0x110000)));  // beyond Unicode
  args.push_back(nstl::wstring(L"nul\0inside", 10));
  nstl::string json = ScriptCallJson(L"MessageProc", args);
  EXPECT_STREQ(json.c_str(),
               "[\"MessageProc\",[\"a\\u0022b\\u005cc\",\"\\u003c/script\\u003e\","
               "\"\\u2028\\u2029\",\"\\u0001\\u000a\",\"\\u00e9\\ud83d\\ude00\",\"\\ufffd\","
               "\"\\ufffd\",\"nul\\u0000inside\"]]");
  // With no arguments the argument list is still present, as an empty array.
  EXPECT_STREQ(ScriptCallJson(L"F", ScriptArgs()).c_str(), "[\"F\",[]]");
}

}  // namespace
