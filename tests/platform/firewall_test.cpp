/*
 * Tests the firewalld-backed firewall against a firewalld model on a private dbus-daemon.
 * PrivateBus spawns the daemon and reads its address. FakeFirewalld registers firewalld's objects
 * on that bus and answers every call on its own main-loop thread from a mutex-guarded
 * FirewalldState, recording each mutating call. The fixture connects a client first, then the test
 * starts the fake so it owns firewalld's name before CreateFirewall is handed that client. Tests
 * cover detection, the exact changes AddAppRule makes from several leftover states, failing and
 * malformed replies, authorisation refusal, rule validation and service-name derivation.
 */
#include "platform/firewall.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

// Passed to posix_spawnp so the daemon inherits the test's environment.
extern char** environ;

namespace {

using Platform::CreateFirewall;
using Platform::FirewallChange;
using Platform::FirewallRule;
using Platform::IFirewall;

// The well-known name the fake requests and the object paths it registers; kZonePath is the one
// permanent-zone object that getZoneByName hands out.
constexpr char kName[] = "org.fedoraproject.FirewallD1";
constexpr char kMainPath[] = "/org/fedoraproject/FirewallD1";
constexpr char kConfigPath[] = "/org/fedoraproject/FirewallD1/config";
constexpr char kZonePath[] = "/org/fedoraproject/FirewallD1/config/zone/0";

// A message bus of our own, so that no test ever reaches the machine's system bus.
class PrivateBus {
 public:
  PrivateBus() {
    // A session-type bus listening on a socket inside the temporary directory, with a policy that
    // lets any connection send, receive and own names, so the fake may take firewalld's name.
    std::string config = dir_.Write(
        "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" +
            dir_ / "bus" +
            "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    int out[2];
    // On any failure the constructor returns with pid_ at -1 and an empty address, which SetUp
    // reports.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's stdout becomes the pipe's write end, where --print-address writes; dup2 clears
    // close-on-exec on the copy, so only fd 1 reaches the daemon.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string config_arg = "--config-file=" + config;
    // --nofork keeps the daemon as the spawned process itself, so pid_ is the process the
    // destructor kills and reaps.
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--print-address", "--nofork",
                          nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets the read see end-of-file if the daemon exits without
    // printing.
    close(out[1]);
    if (pid_ > 0) address_ = ReadLine(out[0]);
    close(out[0]);
  }
  ~PrivateBus() {
    // Nothing was spawned, so there is nothing to stop or reap.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // Empty when the bus did not start.
  const std::string& Address() const { return address_; }

  GDBusConnection* Connect() const {
    // A new connection on each call, owned by the caller; the message-bus flag makes it register
    // with the daemon, and the result is null when the address is empty or unreachable.
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  // The daemon prints its address once it listens; wait for that line with a deadline.
  static std::string ReadLine(int fd) {
    // Each step polls up to 100 ms and reads at most one byte; the wait ends when a line is
    // complete, input ends, or 20 seconds pass.
    std::string line;
    bool ended = false;  // a whole line, or nothing more to read
    bool whole = false;
    TestSupport::WaitUntil([&] { return ended; }, std::chrono::seconds(20),
                           [&] {
                             pollfd p{fd, POLLIN, 0};
                             if (poll(&p, 1, 100) <= 0) return;
                             char c;
                             // End-of-file, a read error or a line of 4096 characters ends the
                             // wait without a whole line, so the result is empty.
                             if (read(fd, &c, 1) != 1 || line.size() >= 4096) {
                               ended = true;
                             } else if (c == '\n') {
                               ended = whole = true;
                             } else {
                               line += c;
                             }
                           },
                           std::chrono::milliseconds(0));
    // A partial line counts as no address at all.
    return whole ? line : "";
  }

  TestSupport::TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

struct ServiceSettings {
  std::string short_name;
  std::string description;
  std::vector<std::pair<std::string, std::string>> ports;
  // Defaulted equality lets tests compare the settings the fake parsed with the expected service
  // in one step.
  bool operator==(const ServiceSettings&) const = default;
};

// What firewalld keeps: the permanent configuration and the running one, which learns of new
// services only on reload.
struct FirewalldState {
  std::string default_zone = "public";
  // The starting firewall: the public zone with only ssh, known and enabled in both the permanent
  // and the running configuration.
  std::map<std::string, ServiceSettings> permanent_services{{"ssh", {"SSH", "", {{"22", "tcp"}}}}};
  std::set<std::string> runtime_services{"ssh"};
  std::set<std::string> permanent_zone{"ssh"};
  std::set<std::string> runtime_zone{"ssh"};
  // These hold a call in the short form Handle builds, such as
  // "FirewallD1.config.zone.addService".
  std::string failing_method;    // Answers with firewalld's error.
  std::string malformed_method;  // Answers with a reply of the wrong type.
  std::string refused_method;    // Answers as firewalld does when polkit says no.
  // Names of mutating calls that took effect, in order; queries and rejected calls never appear.
  std::vector<std::string> changes;
};

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.fedoraproject.FirewallD1">
    <method name="getDefaultZone"><arg direction="out" type="s"/></method>
    <method name="listServices"><arg direction="out" type="as"/></method>
    <method name="reload"/>
  </interface>
  <interface name="org.fedoraproject.FirewallD1.zone">
    <method name="queryService">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="b"/>
    </method>
    <method name="getServices"><arg direction="in" type="s"/><arg direction="out" type="as"/></method>
    <method name="addService">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="i"/>
      <arg direction="out" type="s"/>
    </method>
  </interface>
  <interface name="org.fedoraproject.FirewallD1.config">
    <method name="getServiceNames"><arg direction="out" type="as"/></method>
    <method name="addService2">
      <arg direction="in" type="s"/><arg direction="in" type="a{sv}"/>
      <arg direction="out" type="o"/>
    </method>
    <method name="getZoneByName">
      <arg direction="in" type="s"/><arg direction="out" type="o"/>
    </method>
  </interface>
  <interface name="org.fedoraproject.FirewallD1.config.zone">
    <method name="queryService"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
    <method name="addService"><arg direction="in" type="s"/></method>
  </interface>
</node>)";

// firewalld's D-Bus objects on the private bus, served from a thread of their own so that the
// firewall's blocking calls from the test thread get their answers.
class FakeFirewalld {
 public:
  // Members are initialised in declaration order, so loop_ is built on the context created just
  // before it.
  explicit FakeFirewalld(const PrivateBus& bus)
      : bus_(bus.Connect()),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        info_(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)) {
    // Without a connection or parsed interfaces no thread starts and owns_name_ stays false, which
    // StartFirewalld's expectation reports.
    if (!bus_ || !info_) return;
    // Static because GDBus keeps the pointer for as long as the registrations last; only method
    // calls are handled.
    static const GDBusInterfaceVTable vtable = {&FakeFirewalld::OnCall, nullptr, nullptr, {}};
    // Calls are dispatched to the context that is the thread default at registration.
    g_main_context_push_thread_default(context_);
    const std::pair<const char*, const char*> objects[] = {
        {kMainPath, "org.fedoraproject.FirewallD1"},
        {kMainPath, "org.fedoraproject.FirewallD1.zone"},
        {kConfigPath, "org.fedoraproject.FirewallD1.config"},
        {kZonePath, "org.fedoraproject.FirewallD1.config.zone"},
    };
    // Every object gets this as user data; the ids are kept so the destructor can unregister them.
    for (const auto& [path, interface] : objects) {
      registrations_.push_back(g_dbus_connection_register_object(
          bus_, path, g_dbus_node_info_lookup_interface(info_, interface), &vtable, this, nullptr,
          nullptr));
    }
    g_main_context_pop_thread_default(context_);
    // Handle runs only on this thread, while the firewall's blocking calls come from the test
    // thread.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    // A synchronous call from the test thread to the daemon; a reply of 1 means primary owner, and
    // a failed call yields 0, leaving owns_name_ false.
    owns_name_ = BusCall("RequestName", g_variant_new("(su)", kName, 4u)) == 1;  // primary owner
  }
  ~FakeFirewalld() {
    // Given up while the connection is open, so a fake made next can take the name at once.
    if (owns_name_) ReleaseName();
    // Quit from inside the loop: a quit before the thread has entered the loop would be lost.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return gboolean{G_SOURCE_REMOVE};
        },
        loop_, nullptr);
    g_source_attach(stop, context_);
    g_source_unref(stop);
    if (thread_.joinable()) thread_.join();
    // Unregistered only after the loop thread has finished, so no call can be dispatched
    // meanwhile.
    for (guint id : registrations_) g_dbus_connection_unregister_object(bus_, id);
    if (bus_) {
      // Closed before the final unref, which also drops the daemon's record of names this
      // connection held.
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool OwnsName() const { return owns_name_; }
  // Returns once the bus has given the name up.
  void ReleaseName() { BusCall("ReleaseName", g_variant_new("(s)", kName)); }

  FirewalldState State() {
    // Returns a copy taken under the lock, so tests read a consistent state while the loop thread
    // may still be serving.
    std::lock_guard lock(mutex_);
    return state_;
  }
  template <typename F>
  void Change(F change) {
    std::lock_guard lock(mutex_);
    change(state_);
  }

 private:
  // Calls the bus daemon's own interface with a 10-second timeout and a required (u) reply; any
  // failure or missing reply gives 0.
  guint32 BusCall(const char* method, GVariant* params) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    return result;
  }

  // GDBus callback that forwards to the instance passed as user data at registration.
  static void OnCall(GDBusConnection* connection, const char*, const char* path,
                     const char* interface, const char* method, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeFirewalld*>(self)->Handle(connection, path, interface, method, params,
                                              invocation);
  }

  // Sets iterate in sorted order, so name lists always arrive sorted.
  static GVariant* Strings(const std::set<std::string>& names) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& name : names) g_variant_builder_add(&list, "s", name.c_str());
    return g_variant_new("(as)", &list);
  }

  // firewalld's exception name with the bare error code as the message text.
  static void Error(GDBusMethodInvocation* invocation, const std::string& code) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.fedoraproject.FirewallD1.Exception",
                                               code.c_str());
  }

  // Keys that are missing leave their fields empty; ports are read as (port, protocol) pairs in
  // the order given.
  static ServiceSettings ReadSettings(GVariant* dict) {
    ServiceSettings settings;
    const char* text = nullptr;
    if (g_variant_lookup(dict, "short", "&s", &text)) settings.short_name = text;
    if (g_variant_lookup(dict, "description", "&s", &text)) settings.description = text;
    GVariantIter* ports = nullptr;
    if (g_variant_lookup(dict, "ports", "a(ss)", &ports)) {
      const char* port = nullptr;
      const char* protocol = nullptr;
      while (g_variant_iter_next(ports, "(&s&s)", &port, &protocol))
        settings.ports.emplace_back(port, protocol);
      g_variant_iter_free(ports);
    }
    return settings;
  }

  void Handle(GDBusConnection* connection, const std::string& path, const std::string& interface,
              const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    // Held for the whole call, so State and Change on the test thread wait until the reply is
    // built.
    std::lock_guard lock(mutex_);
    FirewalldState& s = state_;
    // "FirewallD1.zone.addService" for firewalld's org.fedoraproject.FirewallD1.zone.addService.
    std::string call = interface.substr(sizeof("org.fedoraproject.") - 1) + "." + method;
    // Checked before any dispatch, so any method, read-only ones included, can be made to fail,
    // and the state is never changed.
    if (call == s.failing_method) return Error(invocation, "ACCESS_DENIED");
    // The message contains "NotAuthorizedException", which the refusal test expects to find in
    // LastError.
    if (call == s.refused_method) {
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.fedoraproject.FirewallD1.NotAuthorizedException",
          ("NotAuthorizedException: org.fedoraproject.FirewallD1.config: " + method).c_str());
    }
    if (call == s.malformed_method) {
      // Sent by hand: the invocation would refuse a reply that does not match its signature.
      GDBusMessage* reply =
          g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
      g_dbus_message_set_body(reply, g_variant_new("(i)", 7));
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                     nullptr);
      g_object_unref(reply);
      // No return function consumed the invocation here, so the handler drops its reference
      // itself.
      g_object_unref(invocation);
      return;
    }
    // Filled with "&s" formats, so they borrow from params and stay valid only during this call.
    const char* a = nullptr;
    const char* b = nullptr;
    if (call == "FirewallD1.getDefaultZone") {
      return g_dbus_method_invocation_return_value(invocation,
                                                   g_variant_new("(s)", s.default_zone.c_str()));
    }
    if (call == "FirewallD1.listServices") {
      return g_dbus_method_invocation_return_value(invocation, Strings(s.runtime_services));
    }
    if (call == "FirewallD1.reload") {
      // Reload rebuilds the running configuration from the permanent one: running services become
      // the permanent names and the running zone copies the permanent zone.
      s.changes.push_back(call);
      s.runtime_services.clear();
      for (const auto& [name, settings] : s.permanent_services) s.runtime_services.insert(name);
      s.runtime_zone = s.permanent_zone;
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (call == "FirewallD1.zone.queryService" || call == "FirewallD1.zone.addService") {
      // Both running-zone methods take zone then service; addService also carries a timeout that
      // is read and otherwise ignored.
      gint32 timeout = 0;
      if (method == "queryService") {
        g_variant_get(params, "(&s&s)", &a, &b);
      } else {
        g_variant_get(params, "(&s&si)", &a, &b, &timeout);
      }
      // Only the default zone's name is accepted, so the firewall must ask for it and pass it
      // back.
      if (s.default_zone != a) return Error(invocation, "INVALID_ZONE");
      // As firewalld: a service the running configuration does not know is an error, not a no.
      if (!s.runtime_services.count(b)) return Error(invocation, "INVALID_SERVICE");
      if (method == "queryService") {
        return g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(b)", s.runtime_zone.count(b) != 0));
      }
      // A second add of the same service is an error, so changes gains an entry only for a real
      // addition; success replies with the zone name.
      if (!s.runtime_zone.insert(b).second) return Error(invocation, "ALREADY_ENABLED");
      s.changes.push_back(call);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", a));
    }
    if (call == "FirewallD1.zone.getServices") {
      g_variant_get(params, "(&s)", &a);
      if (s.default_zone != a) return Error(invocation, "INVALID_ZONE");
      return g_dbus_method_invocation_return_value(invocation, Strings(s.runtime_zone));
    }
    if (call == "FirewallD1.config.getServiceNames") {
      std::set<std::string> names;
      for (const auto& [name, settings] : s.permanent_services) names.insert(name);
      return g_dbus_method_invocation_return_value(invocation, Strings(names));
    }
    if (call == "FirewallD1.config.addService2") {
      GVariant* dict = nullptr;
      // The @ form keeps the dictionary as a GVariant reference, which must be unreferenced after
      // parsing.
      g_variant_get(params, "(&s@a{sv})", &a, &dict);
      ServiceSettings settings = ReadSettings(dict);
      g_variant_unref(dict);
      // An existing name is a conflict and leaves the stored settings untouched; otherwise the
      // reply is a fixed object path.
      if (!s.permanent_services.emplace(a, settings).second)
        return Error(invocation, "NAME_CONFLICT");
      s.changes.push_back(call);
      return g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(o)", "/org/fedoraproject/FirewallD1/config/service/9"));
    }
    if (call == "FirewallD1.config.getZoneByName") {
      g_variant_get(params, "(&s)", &a);
      // Only the default zone resolves, always to the single permanent-zone object.
      if (s.default_zone != a) return Error(invocation, "INVALID_ZONE");
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kZonePath));
    }
    // What remains is the permanent zone's queryService and addService, served only on kZonePath.
    if (path != kZonePath) return Error(invocation, "UNKNOWN");
    g_variant_get(params, "(&s)", &a);
    if (method == "queryService") {
      return g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(b)", s.permanent_zone.count(a) != 0));
    }
    // Adding to the permanent zone needs the service in the permanent configuration; a query does
    // not check that.
    if (!s.permanent_services.count(a)) return Error(invocation, "INVALID_SERVICE");
    if (!s.permanent_zone.insert(a).second) return Error(invocation, "ALREADY_ENABLED");
    s.changes.push_back(call);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* bus_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusNodeInfo* info_;
  std::vector<guint> registrations_;
  std::thread thread_;
  bool owns_name_ = false;
  // Guards state_ between the loop thread, which serves calls, and the test thread, which sets up
  // and inspects.
  std::mutex mutex_;
  FirewalldState state_;
};

const char kDescription[] = "Allows to receive inbound traffic for all protocols";

// A rule covering the 11 ports from 6968 to 6978.
FirewallRule LauncherRule() {
  FirewallRule rule;
  rule.exe_path = "/games/Ombrel/bin/Launcher.exe";
  rule.name = "Ombrel Launcher";
  rule.group = "Ombrel";
  rule.description = kDescription;
  rule.first_port = 6968;
  rule.last_port = 6978;
  return rule;
}

// The service AddAppRule is expected to create: the rule's name and description, with the range
// written as "first-last" for both tcp and udp.
const ServiceSettings kLauncherService{
    "Ombrel Launcher", kDescription, {{"6968-6978", "tcp"}, {"6968-6978", "udp"}}};

class FirewallTest : public testing::Test {
 protected:
  void SetUp() override {
    // An assertion in SetUp skips the test body, so no test runs without the private bus.
    ASSERT_FALSE(bus_.Address().empty()) << "private dbus-daemon did not start";
    client_ = bus_.Connect();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // The client closes here, before the fixture's members are destroyed.
    if (client_) {
      g_dbus_connection_close_sync(client_, nullptr, nullptr);
      g_object_unref(client_);
    }
  }

  // The fake must own firewalld's name before CreateFirewall runs, and each call replaces any
  // earlier fake.
  std::unique_ptr<IFirewall> StartFirewalld() {
    fake_ = std::make_unique<FakeFirewalld>(bus_);
    EXPECT_TRUE(fake_->OwnsName());
    return CreateFirewall(client_);
  }

  // Members are destroyed in reverse order, so fake_ closes its connection while the daemon owned
  // by bus_ is still running.
  PrivateBus bus_;
  GDBusConnection* client_ = nullptr;
  std::unique_ptr<FakeFirewalld> fake_;
};

TEST_F(FirewallTest, NoFirewalldOnTheBusGivesNoFirewall) {
  // Nobody owns firewalld's name on the private bus, so no firewall is created.
  EXPECT_EQ(CreateFirewall(client_), nullptr);
}

TEST_F(FirewallTest, RunningFirewalldIsOnAndDoesNotAllowTheLauncherYet) {
  auto firewall = StartFirewalld();
  ASSERT_NE(firewall, nullptr);
  EXPECT_TRUE(firewall->IsFirewallEnabled());
  bool allowed = true;
  EXPECT_TRUE(firewall->IsAppAllowed(LauncherRule(), &allowed));
  EXPECT_FALSE(allowed);
}

TEST_F(FirewallTest, FirewalldThatStopsIsOff) {
  auto firewall = StartFirewalld();
  ASSERT_NE(firewall, nullptr);
  // ReleaseName returns only after the bus has dropped the name, so the firewall now finds
  // firewalld gone.
  fake_->ReleaseName();
  EXPECT_FALSE(firewall->IsFirewallEnabled());
  bool allowed = true;
  // A query that cannot be answered returns false, resets allowed to false and leaves a message in
  // LastError.
  EXPECT_FALSE(firewall->IsAppAllowed(LauncherRule(), &allowed));
  EXPECT_FALSE(allowed);
  EXPECT_FALSE(firewall->LastError().empty());
}

// Whatever part of the exception an earlier run left behind, adding ends with the service in
// the permanent configuration and enabled in the default zone both now and after restarts.
TEST_F(FirewallTest, AddingOpensTheListenPortsForNowAndLater) {
  // left_behind labels the trace, prepare shapes the starting state, and changes is the exact list
  // of mutating calls expected.
  struct Case {
    const char* left_behind;
    void (*prepare)(FirewalldState&);
    std::vector<std::string> changes;
  };
  // With nothing present, the add makes the permanent service, enables it permanently, then
  // reloads; the reload also fills the running zone, so no running add follows.
  const Case cases[] = {
      {"nothing",
       [](FirewalldState&) {},
       {"FirewallD1.config.addService2", "FirewallD1.config.zone.addService", "FirewallD1.reload"}},
      {"the permanent service",
       [](FirewalldState& s) { s.permanent_services["ombrel-launcher"] = kLauncherService; },
       {"FirewallD1.config.zone.addService", "FirewallD1.reload"}},
      {"the permanent service, enabled, before a reload",
       [](FirewalldState& s) {
         s.permanent_services["ombrel-launcher"] = kLauncherService;
         s.permanent_zone.insert("ombrel-launcher");
       },
       {"FirewallD1.reload"}},
      {"a known service not enabled now",
       [](FirewalldState& s) {
         s.permanent_services["ombrel-launcher"] = kLauncherService;
         s.permanent_zone.insert("ombrel-launcher");
         s.runtime_services.insert("ombrel-launcher");
       },
       {"FirewallD1.zone.addService"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_behind);
    // A fresh firewall and fake per case; resetting fake_ at the end releases the name so the next
    // case can take it.
    auto firewall = StartFirewalld();
    ASSERT_NE(firewall, nullptr);
    // Applied after the firewall was created, so only AddAppRule sees the leftover state.
    fake_->Change(c.prepare);
    ASSERT_EQ(firewall->AddAppRule(LauncherRule()), FirewallChange::kAdded)
        << firewall->LastError();
    FirewalldState s = fake_->State();
    EXPECT_EQ(s.changes, c.changes);
    ASSERT_TRUE(s.permanent_services.count("ombrel-launcher"));
    EXPECT_EQ(s.permanent_services["ombrel-launcher"], kLauncherService);
    // ssh's entry must survive, so the add did not overwrite other services.
    EXPECT_EQ(s.permanent_services["ssh"].short_name, "SSH");
    EXPECT_EQ(s.permanent_zone, (std::set<std::string>{"ombrel-launcher", "ssh"}));
    EXPECT_EQ(s.runtime_zone, (std::set<std::string>{"ombrel-launcher", "ssh"}));
    bool allowed = false;
    EXPECT_TRUE(firewall->IsAppAllowed(LauncherRule(), &allowed));
    EXPECT_TRUE(allowed);
    fake_.reset();
  }
}

TEST_F(FirewallTest, AddingWithAnotherDefaultZoneUsesThatZone) {
  auto firewall = StartFirewalld();
  ASSERT_NE(firewall, nullptr);
  // The zone changes after the firewall was created, and the fake rejects every other zone, so
  // success needs the default zone read again at add time.
  fake_->Change([](FirewalldState& s) { s.default_zone = "home"; });
  EXPECT_EQ(firewall->AddAppRule(LauncherRule()), FirewallChange::kAdded) << firewall->LastError();
  bool allowed = false;
  EXPECT_TRUE(firewall->IsAppAllowed(LauncherRule(), &allowed));
  EXPECT_TRUE(allowed);
}

TEST_F(FirewallTest, AnyFailingOrMalformedAnswerFailsTheAdd) {
  // Each method is reached from a fresh firewalld, except the running zone's addService, which
  // follows no reload only when the running firewall knows the service already.
  const std::pair<std::string, bool> methods[] = {
      {"FirewallD1.getDefaultZone", false},
      {"FirewallD1.config.getServiceNames", false},
      {"FirewallD1.config.addService2", false},
      {"FirewallD1.config.getZoneByName", false},
      {"FirewallD1.config.zone.queryService", false},
      {"FirewallD1.config.zone.addService", false},
      {"FirewallD1.listServices", false},
      {"FirewallD1.reload", false},
      {"FirewallD1.zone.getServices", false},
      {"FirewallD1.zone.addService", true},
  };
  // false makes the method answer with firewalld's error, true with a reply of the wrong type.
  for (bool malformed : {false, true}) {
    for (const auto& [method, known] : methods) {
      SCOPED_TRACE(method + (malformed ? " malformed" : " failing"));
      auto firewall = StartFirewalld();
      ASSERT_NE(firewall, nullptr);
      // Captures by reference: method, known and malformed are read while Change runs on this
      // thread.
      fake_->Change([&](FirewalldState& s) {
        (malformed ? s.malformed_method : s.failing_method) = method;
        if (known) {
          s.permanent_services["ombrel-launcher"] = kLauncherService;
          s.runtime_services.insert("ombrel-launcher");
        }
      });
      EXPECT_EQ(firewall->AddAppRule(LauncherRule()), FirewallChange::kFailed);
      // LastError must start with the method's last name part and ": "; for
      // "FirewallD1.config.zone.addService" that is "addService: ", and rfind at position 0 tests
      // for that prefix.
      EXPECT_EQ(firewall->LastError().rfind(method.substr(method.rfind('.') + 1) + ": ", 0), 0u)
          << firewall->LastError();
      fake_.reset();
    }
  }
}

// The launcher's own service, enabled by an earlier run: allowed, with nothing to change. A
// service firewalld's running configuration does not know is simply not allowed yet.
TEST_F(FirewallTest, TheServiceIsLookedUpInTheZonesList) {
  auto firewall = StartFirewalld();
  ASSERT_NE(firewall, nullptr);
  bool allowed = true;
  // The query itself succeeds while the answer is no.
  EXPECT_TRUE(firewall->IsAppAllowed(LauncherRule(), &allowed)) << firewall->LastError();
  EXPECT_FALSE(allowed);
  fake_->Change([](FirewalldState& s) {
    s.permanent_services["ombrel-launcher"] = kLauncherService;
    s.permanent_zone.insert("ombrel-launcher");
    s.runtime_services.insert("ombrel-launcher");
  });
  EXPECT_TRUE(firewall->IsAppAllowed(LauncherRule(), &allowed)) << firewall->LastError();
  // Enabled only in the permanent zone: allowed follows the running zone, so still no.
  EXPECT_FALSE(allowed);
  fake_->Change([](FirewalldState& s) { s.runtime_zone.insert("ombrel-launcher"); });
  EXPECT_TRUE(firewall->IsAppAllowed(LauncherRule(), &allowed)) << firewall->LastError();
  EXPECT_TRUE(allowed);
  // Queries alone never change anything.
  EXPECT_TRUE(fake_->State().changes.empty());
}

// The desktop user says no in the authorisation prompt at any of the changes: a refusal, told
// apart from a failure, and nothing more is tried.
TEST_F(FirewallTest, ARefusedAuthorisationIsARefusal) {
  // Only mutating calls prompt for authorisation; for the last one the service is already known
  // and permanently enabled, so only the running add remains.
  const std::pair<std::string, bool> methods[] = {
      {"FirewallD1.config.addService2", false},
      {"FirewallD1.config.zone.addService", false},
      {"FirewallD1.reload", false},
      {"FirewallD1.zone.addService", true},
  };
  for (const auto& [method, known] : methods) {
    SCOPED_TRACE(method);
    auto firewall = StartFirewalld();
    ASSERT_NE(firewall, nullptr);
    fake_->Change([&](FirewalldState& s) {
      s.refused_method = method;
      if (known) {
        s.permanent_services["ombrel-launcher"] = kLauncherService;
        s.permanent_zone.insert("ombrel-launcher");
        s.runtime_services.insert("ombrel-launcher");
      }
    });
    // A refusal is its own result, distinct from kFailed.
    EXPECT_EQ(firewall->AddAppRule(LauncherRule()), FirewallChange::kRefused);
    EXPECT_NE(firewall->LastError().find("NotAuthorized"), std::string::npos)
        << firewall->LastError();
    fake_.reset();
  }
}

TEST_F(FirewallTest, AQueryFirewalldRefusesIsAFailureNotAnAnswer) {
  auto firewall = StartFirewalld();
  ASSERT_NE(firewall, nullptr);
  fake_->Change([](FirewalldState& s) { s.failing_method = "FirewallD1.zone.getServices"; });
  bool allowed = true;
  // A query firewalld answers with an error makes IsAppAllowed return false and reset allowed,
  // even though allowed started as true.
  EXPECT_FALSE(firewall->IsAppAllowed(LauncherRule(), &allowed));
  EXPECT_FALSE(allowed);
}

TEST_F(FirewallTest, RulesFirewalldCannotTakeChangeNothing) {
  auto firewall = StartFirewalld();
  ASSERT_NE(firewall, nullptr);
  FirewallRule bad_text = LauncherRule();
  bad_text.description = std::string("caf\xC3", 4);
  FirewallRule no_name = LauncherRule();
  // A name with no usable characters, giving an empty service name.
  no_name.name = "+++";
  FirewallRule bad_ports = LauncherRule();
  // The first port now lies above the last port, 6978.
  bad_ports.first_port = 7000;
  FirewallRule no_ports = LauncherRule();
  no_ports.first_port = no_ports.last_port = 0;
  for (const FirewallRule& rule : {bad_text, no_name, bad_ports, no_ports}) {
    EXPECT_EQ(firewall->AddAppRule(rule), FirewallChange::kFailed);
    EXPECT_FALSE(firewall->LastError().empty());
  }
  // Each bad rule is rejected before any call reaches firewalld.
  EXPECT_TRUE(fake_->State().changes.empty());
}

TEST(FirewalldServiceNameTest, MakesANameFirewalldAccepts) {
  // Names are lowercased; each run of other characters becomes one hyphen and ends are trimmed,
  // while underscores, hyphens and digits stay. Non-ASCII bytes count as separators. The result is
  // cut to 64: 70 letters give 64, and 63 letters plus " b" give 63 because the hyphen left at the
  // cut is trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"Ombrel Launcher", "ombrel-launcher"},
      {"  Ombrel   Launcher  ", "ombrel-launcher"},
      {"a_b-c9", "a_b-c9"},
      {"Caf\xC3\xA9 Ombrel", "caf-ombrel"},
      {"-x-", "x"},
      {"", ""},
      {"\xC3\xA9!", ""},
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(63, 'a') + " b", std::string(63, 'a')},
  };
  for (const auto& [rule_name, service] : cases) {
    EXPECT_EQ(Platform::FirewalldServiceName(rule_name), service) << rule_name;
  }
}

}  // namespace
