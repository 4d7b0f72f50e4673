/*
 * Runs the start-up firewall step. MakeFirewallRule builds the rule from the parameters and the
 * download session's ports. AddFirewallExceptionWithConsent queries the firewall and, when the
 * rule is missing, may show the consent page before adding it. EnsureFirewallException turns that
 * result into go on or stop, showing the "Post" page after a failure. FirewallDlg is the HTML
 * window for both pages: it takes its title, size and drag area from the string table, and ends
 * through Finish with OK or Cancel.
 */
#include "launcher/shell/firewall_dlg.h"

#include <stdlib.h>

#include <climits>
#include <string>

#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/torrentdownload/download_session.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace {

// String-table ids of the window's texts and numbers; the geometry entries are read through
// TableNumber.
constexpr uint32_t kTitleId = 172;
constexpr uint32_t kWidthId = 155;
constexpr uint32_t kHeightId = 156;
constexpr uint32_t kPostHeightId = 551;
constexpr uint32_t kDragRightId = 315;
constexpr uint32_t kDragBottomId = 317;
constexpr uint32_t kConsentKeyId = 157;
constexpr uint32_t kAskConsentId = 158;
constexpr uint32_t kPostKeyId = 334;
constexpr int kMinimumWidth = 480;

// A string-table number, read as "%i" reads it; 0 when there is none.
int TableNumber(uint32_t id) {
  // Base 0 accepts decimal, "0x" hexadecimal and leading-zero octal, so "0x1E0" gives 480. An
  // empty or non-numeric text gives 0, and values beyond int are clamped to its limits.
  long value = strtol(StrProc::Narrow(LoadResString(id)).c_str(), nullptr, 0);
  return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : int(value);
}

}  // namespace

FirewallDlg::FirewallDlg(const nstl::wstring& url, const nstl::wstring& locale,
                         const nstl::wstring& registryKey)
    : CHtmlDialog(nullptr, url, registryKey),
      locale_(locale),
      isPost_(url.find(L"Post") != nstl::wstring::npos) {}

bool FirewallDlg::OnInitDialog() {
  DragArea dragArea;
  // The drag area is filled only when both entries exist; otherwise the default-constructed
  // DragArea goes to InitDialog.
  if (!LoadResString(kDragRightId).empty() && !LoadResString(kDragBottomId).empty()) {
    dragArea.right = TableNumber(kDragRightId);
    dragArea.bottom = TableNumber(kDragBottomId);
  }
  if (!InitDialog(dragArea)) return false;
  SetTitle(LoadResString(kTitleId));
  int width = TableNumber(kWidthId);
  // The "Post" page has its own height entry, which also sets the minimum height below.
  int height = TableNumber(isPost_ ? kPostHeightId : kHeightId);
  // The consent pages flow into any height from the lower page's and any width from this.
  SetMinimumClientSize(kMinimumWidth, TableNumber(kPostHeightId));
  // A missing, zero or negative entry keeps the size InitDialog gave the window.
  if (width >= 1 && height >= 1) SetClientSize(width, height);
  return true;
}

void FirewallDlg::OnDocumentReady() {
  CHtmlDialog::OnDocumentReady();
  // The page answers "AppReady" with command 666 before this call returns. A consent page
  // that cannot answer has not asked the player anything, so it counts as declined; the
  // "Post" page only lets start-up go on, and a broken one must not stop it.
  GetScript().CallScript(L"AppReady");
  if (!pageReady_) OnPageLost();
}

// Losing the page accepts on the "Post" page, so start-up goes on, and declines on the consent
// page.
void FirewallDlg::OnPageLost() { Finish(isPost_ ? kIdOk : kIdCancel); }

bool FirewallDlg::OnAppCommand(int id, const wchar_t*) {
  using namespace PageCommand;
  switch (id) {
    case kJavaScriptReady:
      pageReady_ = true;
      break;
    case kLocaleLoad: {
      ScriptArgs args;
      args.push_back(locale_);
      GetScript().CallScriptArgs(L"FWLocale.OnLoad", args);
      break;
    }
    case kUpdateFirewall:
      Finish(kIdOk);
      break;
    case kPageExit:
      Finish(kIdCancel);
      break;
    default:
      break;
  }
  // Every command, handled or not, answers false.
  return false;
}

void FirewallDlg::Finish(int result) {
  // The first result wins. A later Finish, such as a lost page after an accept, still calls
  // EndDialog but keeps endResult_.
  if (!endResult_) endResult_ = result;
  EndDialog(result);
}

int FirewallStepHost::RunFirewallDialog(const nstl::wstring& url,
                                        const nstl::wstring& registryKey) {
  // Read at each run, so the page gets the language set at that moment.
  nstl::wstring locale = Settings::localization.GetWide();
  FirewallDlg dialog(url, locale, registryKey);
  return dialog.DoModal();
}

Platform::FirewallRule MakeFirewallRule(const AppParams& params) {
  Platform::FirewallRule rule;
  rule.exe_path = StrProc::Narrow(params.exePath).c_str();
  rule.group = StrProc::Narrow(params.firewallRuleGroup).c_str();
  rule.name = StrProc::Narrow(params.firewallRuleName).c_str();
  rule.description = StrProc::Narrow(params.firewallRuleDescription).c_str();
  // The ports every download step's session listens on.
  const TorrentSessionSettings session = TorrentsBased::MakeDownloadSessionSettings();
  // The rule opens the session's whole port range, first to last, narrowed to 16 bits.
  rule.first_port = static_cast<uint16_t>(session.portFirst);
  rule.last_port = static_cast<uint16_t>(session.portLast);
  return rule;
}

int32_t AddFirewallExceptionWithConsent(Platform::IFirewall& firewall, const AppParams& params,
                                        FirewallStepHost& host) {
  Platform::FirewallRule rule = MakeFirewallRule(params);
  bool allowed = false;
  // A failed query returns kFailed without asking the player, which leads EnsureFirewallException
  // to the "Post" page.
  if (!firewall.IsAppAllowed(rule, &allowed)) {
    DIAG_WARNF("cannot ask the firewall: %s", firewall.LastError().c_str());
    return FirewallResult::kFailed;
  }
  if (allowed) return FirewallResult::kOk;
  // Consent is asked only when string 158 is non-empty; otherwise the rule is added at once. Any
  // dialog result but OK, including Cancel or -1 without a display, counts as declined.
  if (!LoadResString(kAskConsentId).empty() &&
      host.RunFirewallDialog(kFirewallConsentPage, LoadResString(kConsentKeyId)) !=
          CHtmlDialog::kIdOk)
    return FirewallResult::kAborted;
  // kFailed leaves the switch, and so does any value not listed; both reach the warning and
  // kFailed below.
  switch (firewall.AddAppRule(rule)) {
    case Platform::FirewallChange::kAdded:
      return FirewallResult::kOk;
    case Platform::FirewallChange::kRefused:
      DIAG_WARNF("the firewall exception was not authorised: %s", firewall.LastError().c_str());
      return FirewallResult::kAborted;
    case Platform::FirewallChange::kFailed:
      break;
  }
  DIAG_WARNF("cannot add the firewall exception: %s", firewall.LastError().c_str());
  return FirewallResult::kFailed;
}

bool EnsureFirewallException(Platform::IFirewall& firewall, const AppParams& params,
                             FirewallStepHost& host) {
  int32_t result = AddFirewallExceptionWithConsent(firewall, params, host);
  // A declined consent does not stop start-up. Succeeded holds only for kOk here, since both
  // failure codes are negative as int32.
  if (result == FirewallResult::kAborted || FirewallResult::Succeeded(result)) return true;
  // Only kFailed gets here: accepting the "Post" page lets start-up go on, while Cancel or -1
  // stops it.
  return host.RunFirewallDialog(kFirewallPostPage, LoadResString(kPostKeyId)) == CHtmlDialog::kIdOk;
}
