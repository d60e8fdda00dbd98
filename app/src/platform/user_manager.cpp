#include "platform/user_manager.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace elvast {
namespace {

constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr int kKillWaitMs = 2'000;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The session bus's address as the person's session names it. Without one,
// nothing is started to find a bus (GLib would try an X11 autolaunch).
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat attributes {};
  if (::stat(socket.c_str(), &attributes) != 0 || !S_ISSOCK(attributes.st_mode)) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()), g_free);
  return "unix:path=" + std::string(escaped.get());
}

// One connection, kept for as long as it stays open and the address stays
// the same; its messages are handled on GDBus's own worker thread. A process
// forked from one that used GDBus has none of its threads, so it asks no
// manager at all.
std::expected<GObjectPtr<GDBusConnection>, ManagerRefusal> session_bus() {
  static std::mutex mutex;
  static GDBusConnection* kept = nullptr;
  static std::string kept_address;
  static pid_t user = 0;
  const auto address = session_bus_address();
  if (!address) return std::unexpected(ManagerRefusal{ManagerMiss::no_bus, ""});
  std::lock_guard lock(mutex);
  if (user != 0 && user != ::getpid()) return std::unexpected(ManagerRefusal{ManagerMiss::no_bus, ""});
  user = ::getpid();
  if (kept != nullptr && (kept_address != *address || g_dbus_connection_is_closed(kept))) {
    g_object_unref(kept);
    kept = nullptr;
  }
  if (kept == nullptr) {
    GError* raw_error = nullptr;
    kept = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (kept == nullptr) return std::unexpected(ManagerRefusal{ManagerMiss::no_bus, error ? error->message : ""});
    g_dbus_connection_set_exit_on_close(kept, FALSE);
    kept_address = *address;
  }
  return GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(kept)));
}

GVariant* scope_parameters(const ScopeRequest& request) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  g_variant_builder_add(&properties, "(sv)", "Description", g_variant_new_string(request.description.c_str()));
  GVariantBuilder pids;
  g_variant_builder_init(&pids, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&pids, "u", static_cast<guint32>(request.pid));
  g_variant_builder_add(&properties, "(sv)", "PIDs", g_variant_builder_end(&pids));
  // A scope whose processes were killed ends as failed; it is removed then too.
  g_variant_builder_add(&properties, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
  const JobLimits& limits = request.limits;
  if (limits.tasks > 0) {
    g_variant_builder_add(&properties, "(sv)", "TasksMax", g_variant_new_uint64(static_cast<guint64>(limits.tasks)));
  }
  if (limits.memory_bytes > 0) {
    g_variant_builder_add(&properties, "(sv)", "MemoryMax", g_variant_new_uint64(limits.memory_bytes));
    // The bound is on all the job's memory, as a commit limit is: none of it
    // goes to swap beyond it.
    g_variant_builder_add(&properties, "(sv)", "MemorySwapMax", g_variant_new_uint64(0));
  }
  if (limits.cpus > 0) {
    g_variant_builder_add(&properties, "(sv)", "CPUQuotaPerSecUSec",
                          g_variant_new_uint64(static_cast<guint64>(limits.cpus) * 1'000'000));
  }
  GVariantBuilder auxiliary;
  g_variant_builder_init(&auxiliary, G_VARIANT_TYPE("a(sa(sv))"));
  return g_variant_new("(ssa(sv)a(sa(sv)))", request.unit.c_str(), "fail", &properties, &auxiliary);
}

ManagerRefusal refusal_of(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return {ManagerMiss::no_answer, ""};
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return {ManagerMiss::no_manager, ""};
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return {ManagerMiss::no_bus, error->message};
  ErrorPtr copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return {ManagerMiss::refused, copy->message};
}

// The JobRemoved signals seen for one unit, with who sent them: only the
// manager's own count, and its name is known only once it has answered.
struct JobEnding {
  std::string unit;
  std::vector<std::pair<std::string, std::string>> seen;  // sender, result
  bool timed_out = false;
};

void on_job_removed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer data) {
  auto* ending = static_cast<JobEnding*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)"))) return;
  guint32 id = 0;
  const gchar* job = nullptr;
  const gchar* unit = nullptr;
  const gchar* result = nullptr;
  g_variant_get(parameters, "(u&o&s&s)", &id, &job, &unit, &result);
  if (ending->unit == unit) ending->seen.emplace_back(sender != nullptr ? sender : "", result);
}

gboolean on_wait_over(gpointer data) {
  static_cast<JobEnding*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// The signal is delivered to a main context of this call's own, so that it
// can be waited for on any thread without a main loop of the program's.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// A manager that let a start wait in vain is passed over for a while on that
// bus, so that a hung manager does not hold up every job's start by the
// whole wait.
class Silences {
 public:
  bool passed_over(const std::string& address) {
    std::lock_guard lock(mutex_);
    return address == address_ && std::chrono::steady_clock::now() < until_;
  }
  void note(const std::string& address) {
    std::lock_guard lock(mutex_);
    address_ = address;
    until_ = std::chrono::steady_clock::now() + kPassedOver;
  }

 private:
  static constexpr std::chrono::seconds kPassedOver{60};
  std::mutex mutex_;
  std::string address_;
  std::chrono::steady_clock::time_point until_;
};

Silences& silences() {
  static Silences kept;
  return kept;
}

std::expected<void, ManagerRefusal> ask_for_scope(const ScopeRequest& request, std::chrono::milliseconds wait);

}  // namespace

std::expected<void, ManagerRefusal> start_user_scope(const ScopeRequest& request, std::chrono::milliseconds wait) {
  const std::string address = session_bus_address().value_or("");
  if (silences().passed_over(address)) return std::unexpected(ManagerRefusal{ManagerMiss::no_answer, ""});
  auto started = ask_for_scope(request, wait);
  if (!started && started.error().why == ManagerMiss::no_answer) silences().note(address);
  return started;
}

namespace {

std::expected<void, ManagerRefusal> ask_for_scope(const ScopeRequest& request, std::chrono::milliseconds wait) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  PrivateContext context;
  JobEnding ending{request.unit, {}, false};
  // Subscribed before the call: the manager may finish the job before its
  // answer to the call is read here.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus->get(), nullptr, kManagerInterface, "JobRemoved", kManagerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_job_removed, &ending, nullptr);
  struct Unsubscribe {
    GDBusConnection* bus;
    guint id;
    ~Unsubscribe() { g_dbus_connection_signal_unsubscribe(bus, id); }
  } unsubscribe{bus->get(), subscription};

  GObjectPtr<GDBusMessage> call(
      g_dbus_message_new_method_call(kManagerName, kManagerPath, kManagerInterface, "StartTransientUnit"));
  g_dbus_message_set_body(call.get(), scope_parameters(request));
  g_dbus_message_set_flags(call.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  GError* raw_error = nullptr;
  GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      bus->get(), call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<gint>(wait.count()), nullptr, nullptr,
      &raw_error));
  if (reply && g_dbus_message_to_gerror(reply.get(), &raw_error)) reply.reset();
  ErrorPtr error(raw_error);
  if (!reply) return std::unexpected(refusal_of(error.get()));
  const std::string manager = g_dbus_message_get_sender(reply.get()) != nullptr ? g_dbus_message_get_sender(reply.get()) : "";

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 0)));
  g_source_set_callback(timer, on_wait_over, &ending, nullptr);
  g_source_attach(timer, context.get());
  const auto manager_result = [&]() -> std::optional<std::string> {
    for (const auto& [sender, seen_result] : ending.seen) {
      if (sender == manager) return seen_result;
    }
    return std::nullopt;
  };
  std::optional<std::string> result;
  for (bool last_turn = false; !result && !last_turn;) {
    // The signal may be waiting behind the timer: once the time is up, what
    // has arrived is still read.
    last_turn = ending.timed_out;
    g_main_context_iteration(context.get(), !last_turn);
    result = manager_result();
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  if (!result) return std::unexpected(ManagerRefusal{ManagerMiss::no_answer, ""});
  if (*result != "done") {
    return std::unexpected(ManagerRefusal{ManagerMiss::refused, fmt::format("its start ended as \"{}\"", *result)});
  }
  return {};
}

}  // namespace

bool kill_user_scope(std::string_view unit) {
  auto bus = session_bus();
  if (!bus) return false;
  const std::string name(unit);
  GError* raw_error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus->get(), kManagerName, kManagerPath, kManagerInterface, "KillUnit",
                                                 g_variant_new("(ssi)", name.c_str(), "all", SIGKILL), nullptr,
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, kKillWaitMs, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (answer == nullptr) return false;
  g_variant_unref(answer);
  return true;
}

}  // namespace elvast
