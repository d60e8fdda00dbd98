// Stands in for a person's service manager on a session bus: owns
// org.freedesktop.systemd1, answers StartTransientUnit and KillUnit of
// org.freedesktop.systemd1.Manager as systemd does, and writes each call it
// takes, with its properties, as one JSON line to the record file.
//
//   fake_user_manager --record FILE [--answer done|failed|silent|refuse] [--cgroups]
//
// --answer: how a scope's start ends: "done" (the default) or "failed" in its
// JobRemoved signal, no signal at all ("silent"), or an error reply to the
// call ("refuse"). --cgroups: make the scope's control groups for real, named
// after the unit, with the asked limits, and move its processes in, where
// this computer lets the fake (as root); otherwise only the call is taken.
//
// Prints {"ready":true} once it owns the name, and serves until its standard
// input closes; its groups go with it.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/json.h"
#include "platform/job_cgroup.h"

namespace {

// GDBus checks incoming arguments against these signatures before it calls on_call, so the
// handlers unpack them without checking. A changed argument here needs the same change in the
// matching g_variant_get format.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="StartTransientUnit">
      <arg type="s" name="name" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="a(sv)" name="properties" direction="in"/>
      <arg type="a(sa(sv))" name="aux" direction="in"/>
      <arg type="o" name="job" direction="out"/>
    </method>
    <method name="KillUnit">
      <arg type="s" name="name" direction="in"/>
      <arg type="s" name="whom" direction="in"/>
      <arg type="i" name="signal" direction="in"/>
    </method>
    <signal name="JobRemoved">
      <arg type="u" name="id"/>
      <arg type="o" name="job"/>
      <arg type="s" name="unit"/>
      <arg type="s" name="result"/>
    </signal>
  </interface>
</node>)xml";

// Handed as user data to the bus callbacks, which run on the main loop's thread, so no lock is
// needed. The thread that watches standard input touches only the loop.
struct Fake {
  std::string record;
  std::string answer = "done";
  bool cgroups = false;
  GMainLoop* loop = nullptr;
  guint32 next_job = 1;
  // Keyed by unit name. An entry stays after KillUnit, so a second kill of the same unit is
  // answered as a success too.
  std::map<std::string, elvast::JobCgroup> groups;
};

// Strings, 64-bit unsigned numbers, booleans and lists of 32-bit unsigned numbers keep their JSON
// type. Other values become GVariant's text with type annotations: a 32-bit unsigned 5 is recorded
// as the string "uint32 5".
elvast::Json value_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("au"))) {
    elvast::Json numbers = elvast::Json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    guint32 number = 0;
    while (g_variant_iter_next(&iter, "u", &number)) numbers.push_back(number);
    return numbers;
  }
  std::unique_ptr<gchar, decltype(&g_free)> printed(g_variant_print(value, TRUE), g_free);
  return printed.get();
}

// Opening and closing the file per call flushes the line before the handler replies, so a caller
// that has its reply can already read the record. Lines from earlier runs are kept.
void write_record(const Fake& fake, const elvast::Json& line) {
  std::ofstream file(fake.record, std::ios::app);
  file << line.dump() << '\n';
}

void start_transient_unit(Fake& fake, GDBusConnection* bus, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar* unit = nullptr;
  const gchar* mode = nullptr;
  GVariantIter* properties = nullptr;
  GVariantIter* auxiliary = nullptr;
  // "&s" borrows the strings from parameters, so they are not freed here; the two iterators are
  // owned and are.
  g_variant_get(parameters, "(&s&sa(sv)a(sa(sv)))", &unit, &mode, &properties, &auxiliary);
  elvast::Json recorded = elvast::Json::object();
  const gchar* key = nullptr;
  // g_variant_iter_loop releases the previous value on each turn and the last one when it runs
  // out, so the loop must not be left early without an unref.
  GVariant* value = nullptr;
  while (g_variant_iter_loop(properties, "(&sv)", &key, &value)) recorded[key] = value_json(value);
  g_variant_iter_free(properties);
  g_variant_iter_free(auxiliary);
  write_record(fake, {{"method", "StartTransientUnit"}, {"unit", unit}, {"mode", mode}, {"properties", recorded}});

  // The call is already recorded, so a test sees refused calls too; no job number is used up.
  if (fake.answer == "refuse") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Transient units are not allowed here");
    return;
  }
  // Only the first process of the list is handed to create. The group is set up before the reply,
  // so the caller does not go on ahead of it.
  if (fake.cgroups && recorded.contains("PIDs") && !recorded["PIDs"].empty()) {
    elvast::JobLimits limits;
    limits.tasks = recorded.value("TasksMax", 0);
    limits.memory_bytes = recorded.value("MemoryMax", std::uint64_t{0});
    // The property counts microseconds of CPU time per second, so 2000000 gives 2 CPUs; the
    // division drops fractions. An absent property gives 0.
    limits.cpus = static_cast<std::uint32_t>(recorded.value("CPUQuotaPerSecUSec", std::uint64_t{0}) / 1'000'000);
    fake.groups[unit] = elvast::JobCgroup::create(recorded["PIDs"][0].get<pid_t>(), limits, true, unit);
  }
  const guint32 id = fake.next_job++;
  const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(id);
  // The reply goes out before the signal, since the caller needs the job path from it, such as
  // "/org/freedesktop/systemd1/job/1", to recognise its own JobRemoved.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", job.c_str()));
  if (fake.answer == "silent") return;
  // An answer that is none of the known words also ends as "done".
  const char* result = fake.answer == "failed" ? "failed" : "done";
  // A null destination broadcasts the signal to whoever subscribed.
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                "JobRemoved", g_variant_new("(uoss)", id, job.c_str(), unit, result), nullptr);
}

void kill_unit(Fake& fake, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar* unit = nullptr;
  const gchar* whom = nullptr;
  gint32 signal_number = 0;
  g_variant_get(parameters, "(&s&si)", &unit, &whom, &signal_number);
  write_record(fake, {{"method", "KillUnit"}, {"unit", unit}, {"whom", whom}, {"signal", signal_number}});
  // Only units started with --cgroups and a process list are in the map, so without that switch a
  // kill is recorded and then answered with NoSuchUnit. The signal number and whom are recorded
  // but do not affect the kill.
  auto found = fake.groups.find(unit);
  if (found == fake.groups.end()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.systemd1.NoSuchUnit",
                                               "Unit is not loaded.");
    return;
  }
  found->second.kill();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A handler must answer the invocation exactly once on each of its paths: no answer leaves the
// caller waiting, and answering hands the invocation over.
void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto& fake = *static_cast<Fake*>(data);
  if (g_strcmp0(method, "StartTransientUnit") == 0) return start_transient_unit(fake, bus, parameters, invocation);
  if (g_strcmp0(method, "KillUnit") == 0) return kill_unit(fake, parameters, invocation);
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("{\"ready\":true}\n");
  // Standard output is buffered when it is a pipe, so without the flush the parent would not see
  // the line.
  std::fflush(stdout);
}

// Also called when the name already has an owner at the start, because the request does not queue
// for it.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  std::fprintf(stderr, "fake_user_manager: the name org.freedesktop.systemd1 is taken\n");
  g_main_loop_quit(static_cast<Fake*>(data)->loop);
}

// Runs once as an idle callback on the main loop's thread, then removes itself.
gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Fake fake;
  // Unknown arguments are skipped, and an option missing its value counts as unknown, so a
  // trailing --record ends in the usage message.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--record" && i + 1 < argc) fake.record = argv[++i];
    else if (argument == "--answer" && i + 1 < argc) fake.answer = argv[++i];
    else if (argument == "--cgroups") fake.cgroups = true;
  }
  if (fake.record.empty()) {
    std::fprintf(stderr, "usage: fake_user_manager --record FILE [--answer done|failed|silent|refuse] [--cgroups]\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "fake_user_manager: no session bus (%s)\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The object is registered before the name is claimed, so a caller that sees the name appear
  // also finds the object.
  const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/systemd1", node->interfaces[0],
                                                         &vtable, &fake, nullptr, nullptr);
  // The loop must exist before the name is requested, since on_name_lost quits it.
  fake.loop = g_main_loop_new(nullptr, FALSE);
  const guint owner = g_bus_own_name_on_connection(bus, "org.freedesktop.systemd1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                   on_name_acquired, on_name_lost, &fake, nullptr);
  // The read blocks until the parent closes the pipe. The thread is detached because the loop may
  // also end through on_name_lost while the read is still waiting.
  std::thread([loop = fake.loop] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    g_idle_add(quit_loop, loop);
  }).detach();
  g_main_loop_run(fake.loop);
  // The groups are dropped while the name is still owned, so whoever watches the name vanish knows
  // they were let go first.
  fake.groups.clear();
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(fake.loop);
  g_object_unref(bus);
  return 0;
}
