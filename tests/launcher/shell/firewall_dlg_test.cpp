// The firewall step of start-up: consent, a refused authorisation and the "Post" page, against
// a recording firewall and host; and the consent window's own rules, driven headless.

#include "launcher/shell/firewall_dlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/flow/torrentdownload/download_session.h"
#include "launcher/params/string_table.h"
#include "support/warning_capture.h"
#include "support/wide_text.h"

namespace {

using TestSupport::Utf8;

// A firewall double: it always reports the firewall as enabled, answers the allowed query from its
// fields, and records each rule it is asked to add, returning addResult.
class RecordingFirewall : public Platform::IFirewall {
 public:
  bool askFails = false;
  bool allowed = false;
  Platform::FirewallChange addResult = Platform::FirewallChange::kAdded;
  std::vector<Platform::FirewallRule> added;

  bool IsFirewallEnabled() override { return true; }
  // When askFails is set, the query itself fails and isAllowed comes back false.
  bool IsAppAllowed(const Platform::FirewallRule&, bool* isAllowed) override {
    *isAllowed = !askFails && allowed;
    return !askFails;
  }
  Platform::FirewallChange AddAppRule(const Platform::FirewallRule& rule) override {
    added.push_back(rule);
    return addResult;
  }
  const std::string& LastError() const override { return error_; }

 private:
  std::string error_ = "refused";
};

// A host double: it records each dialog as "url|key" and returns postAnswer for any URL containing
// "Post", consentAnswer otherwise.
class RecordingHost : public FirewallStepHost {
 public:
  int consentAnswer = CHtmlDialog::kIdOk;
  int postAnswer = CHtmlDialog::kIdOk;
  std::vector<std::string> dialogs;  // "page|key"

  int RunFirewallDialog(const nstl::wstring& url, const nstl::wstring& key) override {
    dialogs.push_back(Utf8(url) + "|" + Utf8(key));
    return url.find(L"Post") != nstl::wstring::npos ? postAnswer : consentAnswer;
  }
};

// The records the host is expected to make for the consent page and for the post page.
const std::string kConsent = "vfs://Launcher/res/Firewall.htm|Corvane\\PatchSystem\\FirewallDlg";
const std::string kPost =
    "vfs://Launcher/res/FirewallPost.htm|Corvane\\PatchSystem\\FirewallPostDlg";

class ShellFirewallStep : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = new AppParams;
    params_->exePath = L"/games/ombrel/bin/Launcher.exe";
  }
  Strong<AppParams> params_;
};

// The step runs as whoever started the launcher, root or not, and never asks for another copy:
// the firewall's own authorisation prompt stands in for the elevation.
TEST_F(ShellFirewallStep, ConsentRules) {
  using Platform::FirewallChange;
  // The defaults describe the plain path: not yet allowed, consent given, rule added, post page
  // accepted.
  struct Case {
    const char* what;
    bool askFails = false;
    bool allowed = false;
    int consent = CHtmlDialog::kIdOk;
    FirewallChange add = FirewallChange::kAdded;
    int post = CHtmlDialog::kIdOk;
    int32_t result = FirewallResult::kOk;
    bool goesOn = true;
    std::vector<std::string> dialogs{};
    bool added = false;
  };
  // For example, "rule failed: post page declined": consent is given, AddAppRule returns kFailed,
  // and the post page follows. Cancelling it makes EnsureFirewallException return false, while
  // AddFirewallExceptionWithConsent still reports kFailed. When the firewall cannot be asked,
  // consent is skipped and only the post page appears.
  const Case cases[] = {
      {.what = "already allowed", .allowed = true},
      {.what = "accepted and added", .dialogs = {kConsent}, .added = true},
      {.what = "declined",
       .consent = CHtmlDialog::kIdCancel,
       .result = FirewallResult::kAborted,
       .dialogs = {kConsent}},
      {.what = "no display for the page",
       .consent = -1,
       .result = FirewallResult::kAborted,
       .dialogs = {kConsent}},
      {.what = "authorisation refused: declined, and start-up goes on",
       .add = FirewallChange::kRefused,
       .result = FirewallResult::kAborted,
       .dialogs = {kConsent},
       .added = true},
      {.what = "rule failed: post page accepted",
       .add = FirewallChange::kFailed,
       .result = FirewallResult::kFailed,
       .dialogs = {kConsent, kPost},
       .added = true},
      {.what = "rule failed: post page declined",
       .add = FirewallChange::kFailed,
       .post = CHtmlDialog::kIdCancel,
       .result = FirewallResult::kFailed,
       .goesOn = false,
       .dialogs = {kConsent, kPost},
       .added = true},
      {.what = "firewall cannot be asked",
       .askFails = true,
       .result = FirewallResult::kFailed,
       .dialogs = {kPost}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs unelevated and elevated, through both entry points, and must give the same
    // outcome each time.
    for (bool elevated : {false, true}) {
      for (bool ensure : {false, true}) {
        RecordingFirewall firewall;
        firewall.askFails = c.askFails;
        firewall.allowed = c.allowed;
        firewall.addResult = c.add;
        RecordingHost host;
        host.consentAnswer = c.consent;
        host.postAnswer = c.post;
        params_->elevated = elevated;
        params_->rip = true;
        TestSupport::Captured([&] {
          if (ensure) {
            EXPECT_EQ(EnsureFirewallException(firewall, *params_, host), c.goesOn);
          } else {
            EXPECT_EQ(AddFirewallExceptionWithConsent(firewall, *params_, host), c.result);
          }
        });
        EXPECT_EQ(firewall.added.size(), c.added ? 1u : 0u);
        // Dialogs are compared only for EnsureFirewallException. The consent call is judged by its
        // result and by the count of added rules.
        if (ensure) {
          EXPECT_EQ(host.dialogs, c.dialogs);
        }
      }
    }
  }
}

TEST_F(ShellFirewallStep, TheRuleCarriesTheLaunchersTexts) {
  RecordingFirewall firewall;
  RecordingHost host;
  params_->firewallRuleName = L"Ombrel Launcher";
  params_->firewallRuleGroup = L"Ombrel";
  params_->firewallRuleDescription = L"Allows";
  // Under the default answers the rule is not yet allowed, so consent is given and exactly one
  // rule is added.
  ASSERT_TRUE(EnsureFirewallException(firewall, *params_, host));
  ASSERT_EQ(firewall.added.size(), 1u);
  const Platform::FirewallRule& rule = firewall.added[0];
  EXPECT_EQ(rule.exe_path, "/games/ombrel/bin/Launcher.exe");
  EXPECT_EQ(rule.name, "Ombrel Launcher");
  EXPECT_EQ(rule.group, "Ombrel");
  EXPECT_EQ(rule.description, "Allows");
  // The ports the download steps' sessions listen on.
  EXPECT_EQ(rule.first_port, 6968);
  EXPECT_EQ(rule.last_port, 6978);
  const TorrentSessionSettings session = TorrentsBased::MakeDownloadSessionSettings();
  EXPECT_EQ(rule.first_port, session.portFirst);
  EXPECT_EQ(rule.last_port, session.portLast);
}

// The consent window's page, answering inside each call as the real page does.
class ScriptedPage : public IScriptObject {
 public:
  // Holds each Invoke's arguments in UTF-8, where the first argument is the callback name. onCall
  // lets a test act while the call is still in progress.
  std::vector<std::vector<std::string>> calls;
  std::function<void(const std::string&)> onCall;
  bool Invoke(const nstl::wstring&, const ScriptArgs& args, bool, nstl::wstring*) override {
    std::vector<std::string> call;
    for (const nstl::wstring& arg : args) call.push_back(Utf8(arg));
    calls.push_back(call);
    if (onCall) onCall(call[0]);
    return true;
  }
};

TEST(ShellFirewallDlg, AFailedHandshakeDeclinesConsentButPassesThePostPage) {
  for (bool post : {false, true}) {
    FirewallDlg dialog(post ? kFirewallPostPage : kFirewallConsentPage, L"ru", L"");
    EXPECT_EQ(dialog.IsPost(), post);
    Strong<ScriptedPage> page(new ScriptedPage);
    dialog.GetHtmlCtrl().SetScript(page.Get());
    // The page never answers AppReady, so the handshake fails. The consent dialog then ends with
    // Cancel, while the post page ends with OK.
    dialog.OnDocumentReady();
    EXPECT_EQ(dialog.GetEndResult(), post ? CHtmlDialog::kIdOk : CHtmlDialog::kIdCancel);
  }
}

TEST(ShellFirewallDlg, PageCommands) {
  struct Case {
    int id;
    int result;
  } cases[] = {{77, CHtmlDialog::kIdOk}, {1002, CHtmlDialog::kIdCancel}, {5, 0}, {2001, 0}};
  for (const Case& c : cases) {
    FirewallDlg dialog(kFirewallConsentPage, L"ru", L"");
    Strong<ScriptedPage> page(new ScriptedPage);
    page->onCall = [&dialog](const std::string& callback) {
      if (callback == "AppReady") dialog.OnAppCommand(666, L" ");
    };
    dialog.GetHtmlCtrl().SetScript(page.Get());
    dialog.OnDocumentReady();
    EXPECT_TRUE(dialog.IsPageReady());
    EXPECT_EQ(dialog.GetEndResult(), 0);
    // Command 10 returns false and sets no result, and afterwards the last script call is
    // FWLocale.OnLoad with the dialog's language.
    EXPECT_FALSE(dialog.OnAppCommand(10, L" "));
    EXPECT_EQ(page->calls.back(), (std::vector<std::string>{"FWLocale.OnLoad", "ru"}));
    EXPECT_FALSE(dialog.OnAppCommand(c.id, L" "));
    EXPECT_EQ(dialog.GetEndResult(), c.result) << c.id;
  }
}

}  // namespace
