/*
 * Talks to firewalld over D-Bus to check and add a port exception for the launcher. CreateFirewall
 * returns a Firewalld only when firewalld's bus name has an owner. Every query and change then
 * goes through Call, which stores the error text for LastError and marks authorisation refusals in
 * refused_. AddAppRule clears that flag and runs Add, which defines the service and enables it in
 * the default zone, first in the permanent configuration, then in the running one.
 */
#include "platform/firewall.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

namespace Platform {

namespace {

// firewalld's bus name, object paths and interfaces: the main object holds the running state, the
// config object the permanent one.
constexpr char kFirewalldName[] = "org.fedoraproject.FirewallD1";
constexpr char kMainPath[] = "/org/fedoraproject/FirewallD1";
constexpr char kConfigPath[] = "/org/fedoraproject/FirewallD1/config";
constexpr char kMainInterface[] = "org.fedoraproject.FirewallD1";
constexpr char kZoneInterface[] = "org.fedoraproject.FirewallD1.zone";
constexpr char kConfigInterface[] = "org.fedoraproject.FirewallD1.config";
constexpr char kConfigZoneInterface[] = "org.fedoraproject.FirewallD1.config.zone";

constexpr int kQueryTimeoutMs = 10000;
// A change may wait for the user to type a password into the authorisation prompt.
constexpr int kChangeTimeoutMs = 120000;
constexpr size_t kMaxServiceName = 64;

// Lets a unique_ptr drop a GVariant reference, so every return path after a Call releases the
// reply.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// D-Bus strings must be UTF-8 without NUL; GVariant refuses anything else.
bool IsDbusString(const std::string& s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// Expects an array of strings; items are borrowed through "&s", so nothing is freed per item.
bool ListHas(GVariant* strings, const std::string& name) {
  GVariantIter iter;
  g_variant_iter_init(&iter, strings);
  const char* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) {
    if (name == item) return true;
  }
  return false;
}

// The answers of a refused authorisation: firewalld's own, the bus's, and polkit's when no
// agent could ask the user.
bool IsRefusal(const GError* error) {
  static const char* const kRefusals[] = {
      "org.fedoraproject.FirewallD1.NotAuthorizedException",
      "org.freedesktop.DBus.Error.AccessDenied",
      "org.freedesktop.DBus.Error.AuthFailed",
      "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
  };
  // Local errors such as a timeout or a lost connection are never refusals.
  if (!g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  bool refused = false;
  for (const char* refusal : kRefusals) refused = refused || g_strcmp0(name, refusal) == 0;
  g_free(name);
  return refused;
}

// Asks the bus itself whether firewalld's name is owned; any failure to ask reads as not running.
bool NameHasOwner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kFirewalldName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kQueryTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

class Firewalld final : public IFirewall {
 public:
  // Takes its own reference on the connection and drops it in the destructor, so the caller may
  // release theirs.
  explicit Firewalld(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {}
  ~Firewalld() override { g_object_unref(bus_); }
  Firewalld(const Firewalld&) = delete;
  Firewalld& operator=(const Firewalld&) = delete;

  bool IsFirewallEnabled() override { return NameHasOwner(bus_); }

  bool IsAppAllowed(const FirewallRule& rule, bool* allowed) override {
    *allowed = false;
    // Uses the same derived name as AddAppRule, so a service added earlier is found.
    std::string service = FirewalldServiceName(rule.name);
    if (service.empty()) return Fail("no usable service name in \"" + rule.name + "\"");
    std::string zone;
    if (!DefaultZone(&zone)) return false;
    bool enabled = false;
    // Only the running zone is asked; a service present only in the permanent configuration reads
    // as not allowed.
    if (!RuntimeZoneHas(zone, service, &enabled)) return false;
    *allowed = enabled;
    return true;
  }

  FirewallChange AddAppRule(const FirewallRule& rule) override {
    // Cleared first so a refusal left from an earlier call cannot turn a later, unrelated failure
    // into kRefused.
    refused_ = false;
    if (Add(rule)) return FirewallChange::kAdded;
    return refused_ ? FirewallChange::kRefused : FirewallChange::kFailed;
  }

  const std::string& LastError() const override { return error_; }

 private:
  bool Add(const FirewallRule& rule) {
    std::string service = FirewalldServiceName(rule.name);
    if (service.empty()) return Fail("no usable service name in \"" + rule.name + "\"");
    if (!IsDbusString(rule.name) || !IsDbusString(rule.description))
      return Fail("rule texts are not UTF-8");
    // One port has first_port equal to last_port; port 0 or a reversed range such as 6890 to 6881
    // is rejected before any bus call.
    if (rule.first_port == 0 || rule.first_port > rule.last_port) return Fail("bad port range");
    std::string zone;
    if (!DefaultZone(&zone)) return false;

    // The permanent configuration first, so that the exception outlives a reload or restart.
    Variant names = Call(kConfigPath, kConfigInterface, "getServiceNames", nullptr, "(as)");
    if (!names) return false;
    Variant list(g_variant_get_child_value(names.get(), 0));
    // The service is created only when no permanent service of that name exists; an existing one
    // is kept with whatever ports it already has.
    if (!ListHas(list.get(), service) &&
        !Change(kConfigPath, kConfigInterface, "addService2",
                g_variant_new("(s@a{sv})", service.c_str(), ServiceSettings(rule)), "(o)")) {
      return false;
    }
    Variant zone_object = Call(kConfigPath, kConfigInterface, "getZoneByName",
                               g_variant_new("(s)", zone.c_str()), "(o)");
    if (!zone_object) return false;
    const char* zone_path = nullptr;
    g_variant_get(zone_object.get(), "(&o)", &zone_path);
    Variant in_zone = Call(zone_path, kConfigZoneInterface, "queryService",
                           g_variant_new("(s)", service.c_str()), "(b)");
    if (!in_zone) return false;
    if (!Bool(in_zone.get()) && !Change(zone_path, kConfigZoneInterface, "addService",
                                        g_variant_new("(s)", service.c_str()), "()")) {
      return false;
    }

    // firewalld's running configuration learns of new services only from a reload, which
    // also takes over the zone setting made above.
    Variant running = Call(kMainPath, kMainInterface, "listServices", nullptr, "(as)");
    if (!running) return false;
    Variant running_list(g_variant_get_child_value(running.get(), 0));
    // A reload happens only when the running configuration does not know the service yet, so later
    // adds need none.
    if (!ListHas(running_list.get(), service) &&
        !Change(kMainPath, kMainInterface, "reload", nullptr, "()")) {
      return false;
    }
    bool enabled = false;
    if (!RuntimeZoneHas(zone, service, &enabled)) return false;
    // Needed when no reload happened above; the final 0 is firewalld's timeout argument and asks
    // for none.
    if (!enabled && !Change(kMainPath, kZoneInterface, "addService",
                            g_variant_new("(ssi)", zone.c_str(), service.c_str(), 0), "(s)")) {
      return false;
    }
    return true;
  }

  bool Fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  // `params`, when floating, is consumed. Null on any error, a reply of another type included.
  Variant Call(const char* path, const char* interface, const char* method, GVariant* params,
               const char* reply_type, bool change = false) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kFirewalldName, path, interface, method, params, G_VARIANT_TYPE(reply_type),
        change ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE,
        change ? kChangeTimeoutMs : kQueryTimeoutMs, nullptr, &error);
    if (!reply) {
      // Any refused call, query or change, sets refused_, which AddAppRule reads after Add fails.
      if (error && IsRefusal(error)) refused_ = true;
      Fail(std::string(method) + ": " + (error ? error->message : "no reply"));
      g_clear_error(&error);
    }
    return Variant(reply);
  }

  bool Change(const char* path, const char* interface, const char* method, GVariant* params,
              const char* reply_type) {
    // Only changes may make the authorisation prompt ask the user, and they get the long timeout
    // for typing a password.
    return Call(path, interface, method, params, reply_type, true) != nullptr;
  }

  static bool Bool(GVariant* reply) {
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    return value;
  }

  bool DefaultZone(std::string* zone) {
    Variant reply = Call(kMainPath, kMainInterface, "getDefaultZone", nullptr, "(s)");
    if (!reply) return false;
    const char* name = nullptr;
    g_variant_get(reply.get(), "(&s)", &name);
    // An empty default zone name is treated as a failure, since every later zone call needs a
    // name.
    if (!*name) return Fail("getDefaultZone: empty zone name");
    *zone = name;
    return true;
  }

  // The zone's list rather than its queryService, which firewalld answers with an error for a
  // service its running configuration does not know yet: the usual state before the first add.
  bool RuntimeZoneHas(const std::string& zone, const std::string& service, bool* has) {
    Variant reply =
        Call(kMainPath, kZoneInterface, "getServices", g_variant_new("(s)", zone.c_str()), "(as)");
    if (!reply) return false;
    Variant list(g_variant_get_child_value(reply.get(), 0));
    *has = ListHas(list.get(), service);
    return true;
  }

  static GVariant* ServiceSettings(const FirewallRule& rule) {
    // Ports take firewalld's "first-last" form: 6881 and 6889 give "6881-6889", and a single port
    // 6881 gives "6881"; both TCP and UDP get the same range.
    std::string ports = std::to_string(rule.first_port);
    if (rule.last_port != rule.first_port) {
      ports += '-';
      ports += std::to_string(rule.last_port);
    }
    GVariantBuilder port_list;
    g_variant_builder_init(&port_list, G_VARIANT_TYPE("a(ss)"));
    for (const char* protocol : {"tcp", "udp"})
      g_variant_builder_add(&port_list, "(ss)", ports.c_str(), protocol);
    GVariantBuilder settings;
    g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&settings, "{sv}", "short", g_variant_new_string(rule.name.c_str()));
    g_variant_builder_add(&settings, "{sv}", "description",
                          g_variant_new_string(rule.description.c_str()));
    g_variant_builder_add(&settings, "{sv}", "ports", g_variant_builder_end(&port_list));
    // Returns a floating variant, which the "@a{sv}" in the addService2 call consumes.
    return g_variant_builder_end(&settings);
  }

  GDBusConnection* bus_;
  std::string error_;
  bool refused_ = false;  // the last failed call was an authorisation refusal
};

}  // namespace

// Example: "My Launcher v2.0!" becomes "my-launcher-v2-0"; each run of unusable bytes, non-ASCII
// included, adds one '-' only once something has been kept, so a leading gap adds nothing and a
// trailing one is never written.
std::string FirewalldServiceName(const std::string& rule_name) {
  std::string name;
  bool gap = false;
  for (char c : rule_name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!IsNameChar(c)) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '-';
    gap = false;
    name += c;
    if (name.size() >= kMaxServiceName) break;
  }
  // Appending '-' and a character together can reach 65 bytes (63, then "-x"), so the name is cut
  // back to 64; that cut, or dashes in the input such as "-x-", can leave '-' at the ends, which
  // the loops below strip.
  name.resize(std::min(name.size(), kMaxServiceName));
  while (!name.empty() && name.back() == '-') name.pop_back();
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  return name;
}

std::unique_ptr<IFirewall> CreateFirewall(GDBusConnection* bus) {
  GDBusConnection* system = nullptr;
  // With no bus given, a reference to the system bus is taken and released before returning; a
  // Firewalld holds its own.
  if (!bus) {
    system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    // No system bus gives no firewall object, the same answer as firewalld not running.
    if (!system) return nullptr;
    bus = system;
  }
  std::unique_ptr<IFirewall> firewall;
  if (NameHasOwner(bus)) firewall = std::make_unique<Firewalld>(bus);
  if (system) g_object_unref(system);
  return firewall;
}

}  // namespace Platform
