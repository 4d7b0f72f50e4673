#pragma once
// The host firewall. Linux firewalls filter ports, not programs, so letting the launcher in
// means opening its listen ports: with firewalld, through a service of its own that is enabled
// in the default zone.

#include <cstdint>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace Platform {

// The exception the launcher asks for. Texts are UTF-8.
struct FirewallRule {
  std::string exe_path;  // firewalld filters ports only and has no use for these two.
  std::string group;
  std::string name;  // Shown to the user; firewalld's service name is made from it.
  std::string description;
  // The torrent sessions' listen ports, as the caller's session settings have them (0: none
  // given, which the firewall refuses).
  uint16_t first_port = 0;
  uint16_t last_port = 0;
};

enum class FirewallChange {
  kAdded,    // in place, now and after restarts
  kRefused,  // the user (or the system's policy) did not authorise the change
  kFailed,   // the firewall could not be asked or refused the change for another reason
};

class IFirewall {
 public:
  virtual ~IFirewall() = default;
  // Whether the firewall runs right now.
  virtual bool IsFirewallEnabled() = 0;
  // False when the firewall could not be asked; `*allowed` is set either way (false then).
  virtual bool IsAppAllowed(const FirewallRule& rule, bool* allowed) = 0;
  // Adds the exception for now and for later starts of the firewall, as the user who runs the
  // launcher: the firewall's own authorisation asks the desktop user to confirm, and a refusal
  // there is kRefused, never a reason to try again with other rights. May wait for the user.
  virtual FirewallChange AddAppRule(const FirewallRule& rule) = 0;
  // Why the last failing call failed, for the log.
  virtual const std::string& LastError() const = 0;
};

// firewalld's name of the service for a rule name: ASCII letters in lower case, digits, "_"
// and "-", every other run of bytes one "-", none at the ends, at most 64 bytes. Empty when
// nothing usable is left.
std::string FirewalldServiceName(const std::string& rule_name);

// The firewall that runs on `bus` (null: the system bus), or null when there is none, in which
// case nothing stands between the launcher and its peers.
std::unique_ptr<IFirewall> CreateFirewall(GDBusConnection* bus = nullptr);

}  // namespace Platform
