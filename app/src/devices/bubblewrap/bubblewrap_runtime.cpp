#include "devices/bubblewrap/bubblewrap_runtime.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/text.h"
#include "core/try.h"
#include "devices/bubblewrap/host_probe.h"
#include "devices/bubblewrap/sandbox_arguments.h"
#include "devices/bubblewrap/sandbox_command.h"
#include "devices/bubblewrap/sandbox_identity.h"
#include "devices/bubblewrap/sandbox_image.h"
#include "devices/bubblewrap/sandbox_layer.h"
#include "devices/protocol/guest_channel.h"
#include "devices/protocol/local_guest_socket.h"
#include "platform/job_placement.h"
#include "platform/job_process.h"
#include "platform/process_stat.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names a sandbox's process tree in its scope and in a failure to start it.
constexpr std::string_view kSandboxJobLabel = "Bubblewrap";
constexpr std::string_view kChannelFolder = "channel";
constexpr std::string_view kGuestLog = "guest.log";
constexpr std::size_t kGuestLogBytes = 65'536;
constexpr auto kOrderlyStop = 10s;
// How long a sandbox may take to make its namespaces and start its agent.
constexpr auto kStartWatch = 30s;
// How long the last words of a sandbox that ended at once may take to reach
// its log after its whole tree was ended.
constexpr auto kLogTail = 2s;

const ApiError kNetworked = api_error(503, "Networked local sandboxes are not available until their network isolation has "
                                           "been verified. Create a sandbox without networking.");

ApiError failed(std::string_view detail) {
  return api_error(503, fmt::format("The sandbox operation failed: {}", detail));
}

bool valid_id(std::string_view id) {
  return id.size() >= 8 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Checks shared by every machine operation: the id, and a layer inside the
// sandboxes folder.
// The folder is the sandbox's own, named by its id: a layer path that names
// any other folder (the sandboxes folder itself, above all) is refused.
std::expected<fs::path, ApiError> machine_folder(const SandboxMachine& machine, const fs::path& sandboxes) {
  if (!valid_id(machine.id)) return std::unexpected(api_error(400, "That sandbox id is not valid."));
  const fs::path layer = machine.disk_path.lexically_normal();
  const fs::path folder = layer.parent_path();
  if (auto under = require_under(folder, sandboxes); !under) return std::unexpected(under.error());
  if (folder.filename() != machine.id || layer.filename() != kLayerFolder) {
    return std::unexpected(api_error(400, "Refusing a path outside the sandbox folder."));
  }
  return folder;
}

// The processes below `root` (its children, theirs, ...), from /proc.
std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* processes = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(processes)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto process = static_cast<pid_t>(std::stol(name));
      if (auto parent = process_stat_field(process, 4)) children[std::atoi(parent->c_str())].push_back(process);
    }
    ::closedir(processes);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> waiting{root};
  while (!waiting.empty()) {
    const pid_t next = waiting.back();
    waiting.pop_back();
    for (pid_t child : children[next]) {
      found.push_back(child);
      waiting.push_back(child);
    }
  }
  return found;
}

// The processes of a sandbox's tree, or none once its bwrap has ended: the
// number it had may be another process's by then. (Its keeper tells its end
// as soon as it has collected it, before the number can be reused.)
std::vector<pid_t> processes_of(const JobProcess& job) {
  if (job.exit_code_if_ended()) return {};
  return descendants_of(job.process_id());
}

// Keeps the first 64 KiB of what bwrap and the agent say on standard error,
// so that a sandbox that fails to start can say why; `done` is kept once the
// stream has ended, that is once every process of the sandbox is gone.
void keep_guest_log(UniqueFd error, fs::path log, std::promise<void> done) {
  std::ofstream file(log, std::ios::binary | std::ios::trunc);
  std::array<char, 4'096> buffer{};
  std::size_t kept = 0;
  while (auto count = error.read_some(buffer)) {
    if (*count == 0) break;
    const std::size_t room = kGuestLogBytes - std::min(kept, kGuestLogBytes);
    file.write(buffer.data(), static_cast<std::streamsize>(std::min(room, *count)));
    file.flush();
    kept += std::min(room, *count);
  }
  file.close();
  done.set_value();
}

std::string read_log(const fs::path& log) {
  std::ifstream file(log, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Whether the guest agent said "ready" within the time; not when the sandbox
// ended first.
bool agent_ready(UniqueFd output, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string said;
  std::array<char, 64> buffer{};
  while (said.find('\n') == std::string::npos && said.size() < buffer.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{output.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) != 1) return false;
    auto count = output.read_some(buffer);
    if (!count || *count == 0) return false;
    said.append(buffer.data(), *count);
  }
  return said.starts_with("ready\n");
}

class LocalEndpoint final : public GuestEndpoint {
 public:
  explicit LocalEndpoint(fs::path socket) : socket_(std::move(socket)) {}
  std::expected<std::shared_ptr<SandboxChannel>, ApiError> open_channel() override {
    auto channel = open_guest_channel([socket = socket_] { return connect_local_guest(socket); });
    if (!channel) return std::unexpected(channel.error());
    return std::shared_ptr<SandboxChannel>(std::move(*channel));
  }

 private:
  fs::path socket_;
};

// Holds every process of the sandbox where it is, so that its layer can be
// saved as it stands, and lets them go on when the hold is released.
class Frozen {
 public:
  explicit Frozen(const JobProcess& job) : job_(job) {
    // Twice: a process started while the first round ran is held by the second.
    for (int round = 0; round < 2; ++round) signal_all(SIGSTOP);
  }
  ~Frozen() { signal_all(SIGCONT); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

 private:
  void signal_all(int signal_number) const {
    for (pid_t process : processes_of(job_)) ::kill(process, signal_number);
  }
  const JobProcess& job_;
};

// A running sandbox: its bwrap tree, and its home, held open from its start
// so that its files outlast its processes until they are saved. Shared, so
// that a save made while it runs keeps the home while a stop forgets it.
struct RunningSandbox {
  std::shared_ptr<JobProcess> job;
  std::shared_ptr<const UniqueFd> home;
};

class BubblewrapRuntime final : public SandboxRuntime {
 public:
  BubblewrapRuntime(BubblewrapFolders folders, std::uint64_t layer_bytes, std::chrono::milliseconds save_every)
      : folders_(std::move(folders)), layer_bytes_(layer_bytes), save_every_(save_every),
        saver_([this](std::stop_token stop) { save_while_running(stop); }) {}
  // A sandbox still running when the program ends keeps its files.
  ~BubblewrapRuntime() override {
    saver_.request_stop();
    saver_.join();
    std::lock_guard saving(save_mutex_);
    std::lock_guard guard(mutex_);
    for (auto& [id, sandbox] : sandboxes_) {
      {
        Frozen held(*sandbox.job);
        static_cast<void>(save_layer(*sandbox.home, home_of(id), LayerSave::complete, layer_bytes_));
      }
      sandbox.job->stop();
    }
  }

  RuntimeAvailability availability() override {
    if (auto kept = kept_availability()) return *kept;
    // Found once at a time: the reads a page makes at its start each want
    // it, and each finding starts trial processes of its own.
    std::lock_guard finding(finding_mutex_);
    if (auto kept = kept_availability()) return *kept;
    auto record = bubblewrap_availability(read_linux_host_facts(folders_.data),
                                          current_bubblewrap_image(folders_.images, folders_.agent).ready);
    // What holds is found as a sandbox's start would find it.
    record.limits = probe_job_limits(sandbox_job_limits(), kSandboxJobLabel);
    std::lock_guard guard(cache_mutex_);
    cache_ = std::make_pair(std::chrono::steady_clock::now(), record);
    return record;
  }

  std::expected<void, ApiError> create_machine(const SandboxMachine& machine) override {
    const auto available = availability();
    if (!available.available) return std::unexpected(api_error(503, join(available.reasons, " ")));
    if (machine.network != "none" && machine.network != "internet") {
      return std::unexpected(api_error(400, "Choose internet or no network for the sandbox."));
    }
    if (machine.network != "none") return std::unexpected(kNetworked);
    auto folder = machine_folder(machine, folders_.sandboxes);
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    if (fs::exists(machine.disk_path, error)) return std::unexpected(failed("The sandbox's private layer already exists."));
    for (const fs::path& made : {machine.disk_path / "home", machine.disk_path / "etc"}) {
      fs::create_directories(made, error);
      if (error) return undo_create(machine, error.message());
    }
    // The sandbox's own accounts: the person inside is "sandbox".
    if (!write_file_atomically(machine.disk_path / "etc" / "passwd",
                               "root:x:0:0:root:/root:/bin/sh\nsandbox:x:1000:1000:Sandbox:/home/sandbox:/bin/bash\n"
                               "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n") ||
        !write_file_atomically(machine.disk_path / "etc" / "group", "root:x:0:\nsandbox:x:1000:\nnogroup:x:65534:\n") ||
        !write_file_atomically(machine.disk_path / "etc" / "hostname", "sandbox\n")) {
      return undo_create(machine, "The sandbox's accounts could not be written.");
    }
    return {};
  }

  std::expected<void, ApiError> start_machine(const SandboxMachine& machine) override {
    if (machine.network != "none") return std::unexpected(kNetworked);
    auto folder = machine_folder(machine, folders_.sandboxes);
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    if (!fs::is_directory(machine.disk_path, error)) return std::unexpected(failed("The sandbox's private layer is missing."));
    const auto image = current_bubblewrap_image(folders_.images, folders_.agent);
    if (!image.ready) return std::unexpected(failed("The sandbox image is missing."));
    if (running(machine.id)) return {};
    const auto bubblewrap = find_bubblewrap();
    if (!bubblewrap) return std::unexpected(failed("Bubblewrap (bwrap) is not installed on this computer."));
    auto identity = sandbox_identity(machine.id);
    if (!identity) return std::unexpected(failed(identity.error()));
    auto channel = listen_for_guest(*folder / kChannelFolder / kGuestSocket);
    if (!channel) return std::unexpected(failed(fmt::format("The sandbox's channel could not be made ({}).", channel.error())));

    PreparedCommand command;
    command.program = *bubblewrap;
    auto own_files = open_sandbox_files(machine.disk_path, image.agent);
    if (!own_files) return std::unexpected(failed(fmt::format("The sandbox's files could not be read ({}).", own_files.error())));
    command.arguments = bubblewrap_arguments(
        {layer_bytes_, temporary_size_for(layer_bytes_), identity->user_namespace.valid()});
    command.passed_descriptors = std::move(*own_files);
    command.set_environment("PATH", "/usr/bin:/bin");
    command.standard_output = StreamMode::pipe;
    command.standard_error = StreamMode::pipe;
    command.passed_descriptors.emplace_back(kGuestChannelDescriptor, std::move(*channel));
    if (identity->user_namespace.valid()) {
      command.passed_descriptors.emplace_back(kUserNamespaceDescriptor, std::move(identity->user_namespace));
    }
    command.limits = sandbox_job_limits();
    auto job = spawn_bounded_process(std::move(command), kSandboxJobLabel);
    if (!job) return std::unexpected(job.error());
    std::promise<void> logged;
    auto log_written = logged.get_future();
    std::thread(keep_guest_log, job->take_standard_error(), *folder / kGuestLog, std::move(logged)).detach();
    auto held = std::make_shared<JobProcess>(std::move(*job));
    // A sandbox that cannot start (a refused namespace, a missing library)
    // ends at once: its first words say why. One whose agent says it is
    // ready is started, in its own root from then on.
    if (!agent_ready(held->take_standard_output(), kStartWatch)) {
      held->stop();
      log_written.wait_for(kLogTail);
      const std::string log = read_log(*folder / kGuestLog);
      return std::unexpected(log.empty() ? failed("The sandbox's guest agent did not start in time.")
                                         : sandbox_operation_failure(log));
    }
    // The layer kept from its last run comes back before anyone can reach it.
    const auto inside = descendants_of(held->process_id());
    std::expected<UniqueFd, std::string> home = std::unexpected<std::string>("its processes could not be found");
    if (!inside.empty()) home = open_running_home({held->process_id(), inside.front()}, kGuestHome);
    const std::optional<LayerOwner> owner =
        identity->host_uid == ::geteuid() ? std::nullopt
                                          : std::optional<LayerOwner>({identity->host_uid, identity->host_gid});
    std::expected<void, std::string> restored =
        home ? restore_layer(machine.disk_path / "home", *home, owner) : std::unexpected(home.error());
    if (!restored) {
      held->stop();
      return std::unexpected(
          failed(fmt::format("The sandbox's files could not be copied into it ({}).", restored.error())));
    }
    std::lock_guard guard(mutex_);
    sandboxes_[machine.id] = {std::move(held), std::make_shared<const UniqueFd>(std::move(*home))};
    return {};
  }

  std::expected<void, ApiError> stop_machine(const SandboxMachine& machine) override {
    auto folder = machine_folder(machine, folders_.sandboxes);
    if (!folder) return std::unexpected(folder.error());
    auto sandbox = take_sandbox(machine.id);
    if (!sandbox) return {};
    const auto& job = sandbox->job;
    {
      // Its files are saved as they stand at the stop, as a disk keeps them.
      // What the save could not keep is noted, and the stop goes on: what
      // the sandbox holds decides whether its save succeeds, and it must not
      // decide whether it can be stopped.
      std::lock_guard saving(save_mutex_);
      Frozen held(*job);
      note_save(machine.id, save_layer(*sandbox->home, machine.disk_path / "home", LayerSave::complete, layer_bytes_));
    }
    // Orderly first: the guest agent and every process of the sandbox are
    // asked to end; what has not ended in time is killed with the whole tree.
    for (pid_t process : processes_of(*job)) ::kill(process, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kOrderlyStop;
    while (std::chrono::steady_clock::now() < deadline && !job->exit_code_if_ended()) std::this_thread::sleep_for(50ms);
    job->stop();
    // Nothing of the channel outlasts the stop: the next start makes it anew.
    std::error_code ignored;
    fs::remove_all(*folder / kChannelFolder, ignored);
    return {};
  }

  std::expected<void, ApiError> remove_machine(const SandboxMachine& machine) override {
    auto folder = machine_folder(machine, folders_.sandboxes);
    if (!folder) return std::unexpected(folder.error());
    if (auto sandbox = take_sandbox(machine.id)) sandbox->job->stop();
    std::error_code error;
    fs::remove_all(*folder, error);
    if (error) return std::unexpected(failed(error.message()));
    return {};
  }

  std::expected<MachineState, ApiError> machine_state(const SandboxMachine& machine) override {
    auto folder = machine_folder(machine, folders_.sandboxes);
    if (!folder) return std::unexpected(folder.error());
    if (running(machine.id)) return MachineState::running;
    std::error_code error;
    return fs::is_directory(machine.disk_path, error) ? MachineState::off : MachineState::absent;
  }

  // The bytes of the files in the sandbox's home: inside it while it runs,
  // in its saved copy while it is stopped, counted alike both times. The
  // few identity files beside the saved home are this program's, not the
  // sandbox's.
  std::uint64_t disk_bytes(const SandboxMachine& machine) override {
    std::shared_ptr<const UniqueFd> home;
    if (running(machine.id)) {
      std::lock_guard guard(mutex_);
      if (auto found = sandboxes_.find(machine.id); found != sandboxes_.end()) home = found->second.home;
    }
    if (home) {
      if (auto used = layer_bytes(*home)) return *used;
    }
    return saved_layer_bytes(machine.disk_path / "home").value_or(0);
  }

  std::optional<std::string> unsaved_files(const SandboxMachine& machine) override {
    std::lock_guard guard(mutex_);
    auto found = unsaved_.find(machine.id);
    return found == unsaved_.end() ? std::nullopt : std::optional(found->second);
  }

  // The home's size, smaller than the described disk where this computer's
  // memory is small, since the home lives in memory while the sandbox runs.
  std::uint64_t private_disk_bytes() const override { return layer_bytes_; }

  std::string disk_file_name() const override { return std::string(kLayerFolder); }

  std::expected<std::shared_ptr<GuestEndpoint>, ApiError> guest_endpoint(const SandboxMachine& machine) override {
    auto folder = machine_folder(machine, folders_.sandboxes);
    if (!folder) return std::unexpected(folder.error());
    if (!running(machine.id)) return std::shared_ptr<GuestEndpoint>();
    return std::make_shared<LocalEndpoint>(*folder / kChannelFolder / kGuestSocket);
  }

  std::expected<Json, ApiError> prepare_image(const fs::path& built_image) override {
    if (!built_image.empty()) {
      return std::unexpected(api_error(400, "This sandbox image is made from this computer's own system folders; "
                                            "name no file to prepare it from."));
    }
    auto prepared = prepare_bubblewrap_image(folders_.images, folders_.agent);
    if (!prepared) return prepared;
    std::lock_guard guard(cache_mutex_);
    cache_.reset();
    return prepared;
  }

 private:
  std::optional<RuntimeAvailability> kept_availability() {
    std::lock_guard guard(cache_mutex_);
    if (!cache_) return std::nullopt;
    const auto kept_for = cache_->second.available ? kAvailabilityKept : kSetupFindingKept;
    if (std::chrono::steady_clock::now() - cache_->first < kept_for) return cache_->second;
    return std::nullopt;
  }

  static std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string joined;
    for (const auto& text : texts) joined += (joined.empty() ? "" : std::string(separator)) + text;
    return joined;
  }

  fs::path home_of(const std::string& id) const { return folders_.sandboxes / id / kLayerFolder / "home"; }

  // While sandboxes run their layers are saved now and then, sharing what
  // has not changed, so that a program that ends without stopping them (a
  // crash, a power cut) loses only what changed since the last save.
  void save_while_running(const std::stop_token& stop) {
    while (true) {
      {
        std::unique_lock guard(mutex_);
        if (saver_woken_.wait_for(guard, stop, save_every_, [] { return false; }) || stop.stop_requested()) return;
      }
      std::vector<std::string> ids;
      {
        std::lock_guard guard(mutex_);
        for (const auto& [id, sandbox] : sandboxes_) ids.push_back(id);
      }
      for (const auto& id : ids) {
        if (stop.stop_requested()) return;
        std::lock_guard saving(save_mutex_);
        std::shared_ptr<const UniqueFd> home;
        {
          std::lock_guard guard(mutex_);
          if (auto found = sandboxes_.find(id); found != sandboxes_.end()) home = found->second.home;
        }
        // A sandbox stopped meanwhile was saved by its stop.
        if (home) note_save(id, save_layer(*home, home_of(id), LayerSave::reusing_unchanged, layer_bytes_));
      }
    }
  }

  std::expected<void, ApiError> undo_create(const SandboxMachine& machine, std::string_view detail) {
    std::error_code ignored;
    fs::remove_all(machine.disk_path, ignored);
    return std::unexpected(failed(detail));
  }

  // True while the sandbox's process tree runs. A tree that ended by itself
  // (its guest powered off, say) is forgotten once its layer is saved from
  // the home still held open, so that what it wrote since the last save is
  // kept.
  bool running(const std::string& id) {
    {
      std::lock_guard guard(mutex_);
      auto found = sandboxes_.find(id);
      if (found == sandboxes_.end()) return false;
      if (!found->second.job->exit_code_if_ended()) return true;
    }
    // Taken again: a stop may have taken it meanwhile, and saves it itself.
    if (auto ended = take_sandbox(id)) {
      std::lock_guard saving(save_mutex_);
      note_save(id, save_layer(*ended->home, home_of(id), LayerSave::complete, layer_bytes_));
    }
    return false;
  }

  // Notes what the sandbox's latest save did not keep, or forgets the note
  // once a save kept everything.
  void note_save(const std::string& id, const std::expected<LayerSaved, std::string>& saved) {
    std::optional<std::string> unsaved;
    if (!saved) {
      unsaved = fmt::format("The sandbox's files could not be saved ({}); what its last save kept is all there is.",
                            saved.error());
    } else if (saved->left_out > 0) {
      unsaved = fmt::format("{} of the sandbox's files and folders {} not saved, because {}.", saved->left_out,
                            saved->left_out == 1 ? "was" : "were", saved->left_out_reason);
    }
    std::lock_guard guard(mutex_);
    if (unsaved) {
      unsaved_[id] = std::move(*unsaved);
    } else {
      unsaved_.erase(id);
    }
  }

  std::optional<RunningSandbox> take_sandbox(const std::string& id) {
    std::lock_guard guard(mutex_);
    auto found = sandboxes_.find(id);
    if (found == sandboxes_.end()) return std::nullopt;
    auto sandbox = std::move(found->second);
    sandboxes_.erase(found);
    return sandbox;
  }

  BubblewrapFolders folders_;
  std::uint64_t layer_bytes_;
  std::chrono::milliseconds save_every_;
  std::mutex mutex_;
  std::map<std::string, RunningSandbox> sandboxes_;
  // What each sandbox's latest save did not keep, when it did not keep all.
  std::map<std::string, std::string> unsaved_;
  // One save of a layer at a time: a stop's and one made while running
  // would otherwise build the same copy at once.
  std::mutex save_mutex_;
  std::condition_variable_any saver_woken_;
  std::mutex finding_mutex_;
  std::mutex cache_mutex_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, RuntimeAvailability>> cache_;
  // Last, so that it starts once every other member exists.
  std::jthread saver_;
};

}  // namespace

fs::path installed_guest_agent() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program.parent_path() / "elvast-guest";
}

std::shared_ptr<SandboxRuntime> new_bubblewrap_runtime(BubblewrapFolders folders, std::uint64_t layer_bytes,
                                                       std::chrono::milliseconds save_every) {
  if (layer_bytes == 0) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    layer_bytes = layer_size_for(pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) *
                                                                  static_cast<std::uint64_t>(page_size)
                                                            : 0);
  }
  return std::make_shared<BubblewrapRuntime>(std::move(folders), layer_bytes, save_every);
}

}  // namespace elvast::devices
