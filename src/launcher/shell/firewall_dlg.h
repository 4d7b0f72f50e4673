#pragma once
// The firewall step of start-up: asks the player's consent on an HTML page before the launcher
// opens its ports in the firewall, and the "Post" page shown when the exception could not be
// added. The launcher never restarts itself as root for this: the firewall's own authorisation
// asks the desktop user, and a "no" there counts as a declined consent.

#include <cstdint>

#include "launcher/params/app_params.h"
#include "launcher/shell/html_dialog.h"
#include "nstl/string.h"
#include "platform/firewall.h"

inline constexpr wchar_t kFirewallConsentPage[] = L"vfs://Launcher/res/Firewall.htm";
inline constexpr wchar_t kFirewallPostPage[] = L"vfs://Launcher/res/FirewallPost.htm";

class FirewallDlg : public CHtmlDialog {
 public:
  // The "Post" page is the one whose address contains "Post".
  FirewallDlg(const nstl::wstring& url, const nstl::wstring& locale,
              const nstl::wstring& registryKey);

  void OnDocumentReady() override;
  // As a page that cannot answer the handshake.
  void OnPageLost() override;
  // 666 page ready; 10 sends the locale to "FWLocale.OnLoad"; 77 accepts (1); 1002 declines (2).
  bool OnAppCommand(int id, const wchar_t* argument) override;

  bool IsPost() const { return isPost_; }
  bool IsPageReady() const { return pageReady_; }
  // The result the window ended with; 0 while it runs.
  int GetEndResult() const { return endResult_; }

 protected:
  bool OnInitDialog() override;

 private:
  void Finish(int result);

  bool pageReady_ = false;
  int endResult_ = 0;
  nstl::wstring locale_;
  bool isPost_;
};

// Results of the firewall step, in the system's result-code form.
namespace FirewallResult {
constexpr int32_t kOk = 0;
constexpr int32_t kAborted = static_cast<int32_t>(0x80004004);  // declined or not authorised
constexpr int32_t kFailed = static_cast<int32_t>(0x80004005);   // the firewall failed
inline bool Succeeded(int32_t result) { return result >= 0; }
}  // namespace FirewallResult

// What the firewall step needs from around it: the consent and "Post" windows.
class FirewallStepHost {
 public:
  virtual ~FirewallStepHost() = default;
  // Runs FirewallDlg modally on `url`; its result (-1 without a display).
  virtual int RunFirewallDialog(const nstl::wstring& url, const nstl::wstring& registryKey);
};

// The rule the launcher asks for: its executable and the firewall texts of `params`.
Platform::FirewallRule MakeFirewallRule(const AppParams& params);

// Already allowed: that answer. Otherwise, with the player's consent (when string 158 asks for
// it), adds the rule as the desktop user; a refused authorisation is a declined consent.
int32_t AddFirewallExceptionWithConsent(Platform::IFirewall& firewall, const AppParams& params,
                                        FirewallStepHost& host);

// Whether start-up goes on: a declined consent or an added exception does; a failure leads to
// the "Post" page, whose acceptance lets start-up go on.
bool EnsureFirewallException(Platform::IFirewall& firewall, const AppParams& params,
                             FirewallStepHost& host);
