/*
 * The fakes stand in for what lies outside the store: the runtime, the way into a guest, its
 * channel and the host computer. A test sets their public fields to choose the answers and reads
 * their logs to see what was asked of them. The fixture owns the runtime and the host and hands
 * them to each store it opens, so their state outlives a reopening.
 */
#pragma once
// Tests only: a devices store over a temporary folder, with a sandbox runtime,
// channels and a host platform that the test drives.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "devices/store/devices_store.h"
#include "threads/clock.h"

namespace elvast::devices::testing {

// Answers from a table the test fills, keyed by verb. Being closed and having failed are kept
// apart, so a test can set either without the other.
class FakeChannel final : public SandboxChannel {
 public:
  bool closed() const override { return closed_; }
  std::optional<std::string> closed_reason() const override {
    std::lock_guard guard(mutex_);
    return closed_reason_;
  }
  std::optional<std::string> failure() const override {
    std::lock_guard guard(mutex_);
    return failure_;
  }
  // The verb is logged before the reply is looked up, so an unanswered request shows in `requests`
  // as well. The arguments and the body are ignored.
  std::expected<ChannelReply, ApiError> request(std::string_view verb, const std::vector<std::string>&,
                                                std::string_view) override {
    std::lock_guard guard(mutex_);
    requests.emplace_back(verb);
    if (auto reply = replies.find(std::string(verb)); reply != replies.end()) return reply->second;
    return std::unexpected(api_error(503, "The sandbox did not answer in time."));
  }
  Json terminal_sessions(std::string_view) const override { return sessions; }
  // Logged among the requests as POWEROFF. The first reason stays: a second call with another text
  // leaves closed_reason() as it was.
  void power_off(std::string_view reason) override {
    std::lock_guard guard(mutex_);
    requests.emplace_back("POWEROFF");
    closed_ = true;
    if (!closed_reason_) closed_reason_ = std::string(reason);
  }

  // Only records the failure; closed() keeps its value, as with a channel that broke but was not
  // shut.
  void fail(std::string text) {
    std::lock_guard guard(mutex_);
    failure_ = std::move(text);
  }

  // A value may itself be an error, which request() then returns in place of a reply.
  std::map<std::string, std::expected<ChannelReply, ApiError>> replies;
  std::vector<std::string> requests;
  Json sessions = Json::array();

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> closed_{false};
  std::optional<std::string> closed_reason_;
  std::optional<std::string> failure_;
};

// Opens the channel it is given after `failures_before_open` failed attempts;
// with no channel it fails every attempt.
class FakeEndpoint final : public GuestEndpoint {
 public:
  std::expected<std::shared_ptr<SandboxChannel>, ApiError> open_channel() override {
    // Counted before the check: with failures_before_open at 2, attempts 1 and 2 fail and the
    // third opens.
    ++attempts;
    if (!channel || attempts <= failures_before_open) {
      return std::unexpected(api_error(503, "The sandbox is not listening on its channel yet."));
    }
    // Each successful attempt gives the same channel, so the test can go on driving it through its
    // own pointer.
    return channel;
  }
  std::shared_ptr<FakeChannel> channel;
  int failures_before_open = 0;
  int attempts = 0;
};

// Keeps machines as a map from name to state and nothing more. The operations do not check the
// state they start from: starting a machine that was never created simply records it as running.
class FakeRuntime final : public SandboxRuntime {
 public:
  FakeRuntime() {
    record.provider = "fake";
    record.label = "Fake machine";
    record.isolation = "Nothing is isolated.";
    record.image_version = "fake-1";
    // Everything but the network is on from the start; a test that wants a network sets
    // network_available itself.
    record.available = record.terminal = record.files = record.run = true;
    record.network_reason = "A fake machine has no network.";
    record.platform = Json{{"edition", "Fake"}, {"build", "1"}, {"memoryBytes", 1024}};
  }

  // Gives out a copy, so a change to `record` shows at the next call and not in an availability
  // already obtained.
  RuntimeAvailability availability() override {
    std::lock_guard guard(mutex_);
    return record;
  }
  // A new machine is off until start_machine is called, as creating and starting are separate
  // steps.
  std::expected<void, ApiError> create_machine(const SandboxMachine& machine) override {
    return act("create", machine, [&] { states[machine.name] = MachineState::off; });
  }
  std::expected<void, ApiError> start_machine(const SandboxMachine& machine) override {
    return act("start", machine, [&] { states[machine.name] = MachineState::running; });
  }
  std::expected<void, ApiError> stop_machine(const SandboxMachine& machine) override {
    return act("stop", machine, [&] { states[machine.name] = MachineState::off; });
  }
  std::expected<void, ApiError> remove_machine(const SandboxMachine& machine) override {
    // Erased rather than marked, so machine_state answers absent afterwards.
    return act("remove", machine, [&] { states.erase(machine.name); });
  }
  // The log uses the machine's id but the state is found by its name, so a test that sets `states`
  // must use the name.
  std::expected<MachineState, ApiError> machine_state(const SandboxMachine& machine) override {
    std::lock_guard guard(mutex_);
    calls.push_back("state " + machine.id);
    if (failing.contains("state")) return std::unexpected(api_error(503, "The machine state could not be read."));
    auto found = states.find(machine.name);
    return found == states.end() ? MachineState::absent : found->second;
  }
  // The same size for every machine, known or not; the logged "disk <id>" is how a test learns
  // whether it was asked.
  std::uint64_t disk_bytes(const SandboxMachine& machine) override {
    std::lock_guard guard(mutex_);
    calls.push_back("disk " + machine.id);
    return disk_size;
  }
  std::optional<std::string> unsaved_files(const SandboxMachine&) override {
    std::lock_guard guard(mutex_);
    return unsaved;
  }
  std::string disk_file_name() const override { return "disk.fake"; }
  // Succeeds even when no endpoint is set; the caller then holds a null pointer inside a success.
  std::expected<std::shared_ptr<GuestEndpoint>, ApiError> guest_endpoint(const SandboxMachine&) override {
    std::lock_guard guard(mutex_);
    return endpoint;
  }
  std::expected<Json, ApiError> prepare_image(const std::filesystem::path& image) override {
    std::lock_guard guard(mutex_);
    calls.push_back("prepare " + image.string());
    return Json{{"path", image.string()}, {"prepared", true}};
  }

  // Changes under the runtime's lock, as another thread may be calling it.
  template <class Change>
  auto locked(Change change) {
    // The mutex is not recursive: `change` must touch the fields directly, because calling another
    // method of this runtime from it would deadlock.
    std::lock_guard guard(mutex_);
    return change();
  }

  RuntimeAvailability record;
  std::map<std::string, MachineState> states;  // by machine name
  std::set<std::string> failing;               // operations that fail: create, start, stop, remove, state
  std::optional<std::string> unsaved;          // what the machine's files lack since its latest save
  std::vector<std::string> calls;
  std::uint64_t disk_size = 4096;
  std::shared_ptr<GuestEndpoint> endpoint;     // none: no channel into machines

 private:
  // The path shared by create, start, stop and remove. The call is logged first and `failing`
  // checked next, so a refused operation shows in `calls` but leaves `states` untouched.
  template <class Effect>
  std::expected<void, ApiError> act(const std::string& operation, const SandboxMachine& machine, Effect effect) {
    std::lock_guard guard(mutex_);
    calls.push_back(operation + " " + machine.id);
    if (failing.contains(operation)) return std::unexpected(api_error(503, "The fake runtime refused to " + operation + "."));
    effect();
    return {};
  }

  std::mutex mutex_;
};

class FakeHost final : public HostPlatform {
 public:
  std::string platform_name() const override { return "linux"; }
  std::optional<std::filesystem::path> find_program(std::string_view key) const override {
    auto found = programs.find(std::string(key));
    if (found == programs.end()) return std::nullopt;
    return found->second;
  }
  // Opens nothing; the path is only noted. The method is const, which is why `opened` is mutable.
  std::expected<void, ApiError> open_path(const std::filesystem::path& path) const override {
    opened.push_back(path);
    return {};
  }
  JobLimitsReport direct_run_limits() const override { return limits; }
  std::map<std::string, std::filesystem::path> programs;
  mutable std::vector<std::filesystem::path> opened;
  // What the fake computer holds of a direct run's limits: all of them.
  JobLimitsReport limits{{{LimitKind::processes, 64, LimitHolder::service_manager, ""},
                          {LimitKind::memory, kJobMemoryLimitBytes, LimitHolder::service_manager, ""}}};
};

// A store in a temporary data folder; reopen() opens the same folder again,
// as a restart of the program would.
class DevicesStoreTest : public ::testing::Test {
 protected:
  // The runtime and the host are made once per test and not in reopen(), so machines and logged
  // calls survive a reopening just as real machines outlive the program.
  DevicesStoreTest() : runtime_(std::make_shared<FakeRuntime>()), host_(std::make_shared<FakeHost>()) {}

  void SetUp() override { reopen(); }

  void reopen(std::optional<OpenSshClient> openssh = OpenSshClient::missing()) {
    // The fixture lets go of the old store before the folder is opened again, so that its own
    // pointer does not keep two stores on one folder.
    store_.reset();
    DevicesStoreOptions options;
    options.host = host_;
    options.openssh = std::move(openssh);
    options.clock = &clock_;
    auto store = open_devices_store(folder(), runtime_, "account-1", std::move(options));
    // In SetUp a failure here keeps the test body from running; called from a test it only leaves
    // this function.
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }

  std::filesystem::path folder() const { return data_ / "devices"; }
  DevicesStore& store() { return *store_; }

  // The order matters at the end: members are destroyed last to first, so the store goes before
  // the clock it points to and before the folder it lies in.
  TempFolder data_;
  std::shared_ptr<FakeRuntime> runtime_;
  std::shared_ptr<FakeHost> host_;
  ManualClock clock_;
  std::shared_ptr<DevicesStore> store_;
};

}  // namespace elvast::devices::testing
