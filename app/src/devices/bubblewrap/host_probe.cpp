/*
 * Finds out whether this computer can run bubblewrap sandboxes, and words the answer for a person.
 * The work has two halves: `read_linux_host_facts` touches the system (kernel switches, a trial
 * run of bwrap, memory, free space) and fills a `LinuxHostFacts`, and `bubblewrap_availability`
 * turns those facts, with whether the image is ready, into reasons and setup steps without reading
 * the system itself. The facts must therefore be read first. A fact that could not be read stays
 * empty or 0 and is not held against the computer.
 */
#include "devices/bubblewrap/host_probe.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/text.h"
#include "devices/bubblewrap/sandbox_command.h"
#include "devices/bubblewrap/sandbox_identity.h"
#include "devices/runtime/unavailable_runtime.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kGiB = 1ull << 30;

// Counts in units of 2^30 with one decimal: 1610612736 bytes gives "1.5". Rounding can hide a near
// miss, as 3.96 reads "4.0".
std::string gigabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

// Empty when the file is missing or holds no number, which callers must keep apart from 0: a
// kernel without a switch has no such file, and that is no refusal.
std::optional<std::int64_t> read_switch(const char* path) {
  std::ifstream file(path);
  std::int64_t value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

// "bubblewrap 0.8.0" gives "0.8.0".
std::string version_of(const fs::path& bubblewrap) {
  // A failed or timed-out call gives an empty version, which the record shows as null; it does not
  // make the sandbox unavailable by itself.
  auto answer = run_sandbox_command(bubblewrap, {"--version"}, 10s);
  if (!answer || answer->exit_code != 0) return {};
  std::string text = trim_unicode(answer->output);
  // Text without a space is kept whole.
  if (auto space = text.rfind(' '); space != std::string::npos) text = text.substr(space + 1);
  return first_chars(text, 40);
}

// Whether bwrap can make the namespaces a sandbox needs, as a sandbox's user
// would be made, tried with nothing but /usr in view and `true` as the
// program.
std::optional<std::string> trial_failure(const fs::path& bubblewrap, SandboxIdentity identity) {
  // Empty means the trial worked; otherwise the text is the reason, put in brackets into the
  // sentence shown to the person.
  std::vector<std::string> arguments = {"--unshare-pid", "--unshare-ipc", "--unshare-net", "--unshare-uts"};
  std::vector<std::pair<int, UniqueFd>> passed;
  if (identity.user_namespace.valid()) {
    // The number after `--userns` is the descriptor bwrap sees, so it must match the 3 paired with
    // the namespace in `passed`. Without a ready-made namespace, bwrap is asked to make its own.
    arguments.insert(arguments.end(), {"--userns", "3"});
    passed.emplace_back(3, std::move(identity.user_namespace));
  } else {
    arguments.emplace_back("--unshare-user");
  }
  // The links stand in for the top-level folders: `true` is dynamically linked on common systems,
  // and its loader and libraries are looked up under /lib and /lib64.
  arguments.insert(arguments.end(), {"--die-with-parent", "--uid", std::to_string(kSandboxUserId), "--gid",
                                     std::to_string(kSandboxUserId), "--ro-bind", "/usr", "/usr", "--symlink",
                                     "usr/bin", "/bin", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64",
                                     "/lib64", "--proc", "/proc", "--dev", "/dev", "/usr/bin/true"});
  auto answer = run_sandbox_command(bubblewrap, std::move(arguments), 20s, std::move(passed));
  if (!answer) return answer.error().message;
  if (answer->exit_code == 0) return std::nullopt;
  // What bwrap wrote to its error stream explains more than its exit code, which is told only when
  // that stream is blank.
  const std::string detail = trim_unicode(answer->error);
  return detail.empty() ? fmt::format("it ended with exit code {}", answer->exit_code) : first_chars(detail, 300);
}

}  // namespace

RuntimeAvailability bubblewrap_availability(const LinuxHostFacts& facts, bool image_ready) {
  RuntimeAvailability record;
  record.provider = "bubblewrap";
  record.label = "Sandbox on this computer (bubblewrap)";
  record.isolation =
      "A bubblewrap sandbox: its own user, process, mount, IPC and host-name namespaces and an empty network, over a "
      "read-only view of this computer's system folders, with a private writable home of a fixed size, kept in "
      "memory while it runs and saved to its own folder when it stops. It "
      "shares this computer's kernel, so it is a lighter boundary than a virtual machine: a flaw in the kernel could "
      "reach past it. The terminal, files and runs go through a local socket to the guest agent inside.";
  record.image_version = std::string(kBubblewrapImageVersion);
  record.network_reason = "Local sandboxes have no network: each runs in a network namespace of its own with no "
                          "connection. Internet access is not available until its isolation has been verified.";
  auto& reasons = record.reasons;
  auto& setup = record.setup;
  if (!facts.bubblewrap) {
    reasons.emplace_back("Bubblewrap (bwrap), which makes the sandboxes, is not installed on this computer.");
    setup.emplace_back("Install the bubblewrap package (for example: sudo apt install bubblewrap).");
  }
  // These switches limit ordinary accounts, so root skips them. An unread switch is an empty
  // optional, which never equals 0 and so adds no reason.
  if (!facts.root) {
    if (facts.unprivileged_userns_clone == 0) {
      reasons.emplace_back(
          "This computer does not let ordinary accounts create user namespaces (kernel.unprivileged_userns_clone is 0).");
      setup.emplace_back(
          "An administrator allows them: sudo sysctl kernel.unprivileged_userns_clone=1, kept in /etc/sysctl.d.");
    }
    if (facts.max_user_namespaces == 0) {
      reasons.emplace_back("User namespaces are turned off on this computer (user.max_user_namespaces is 0).");
      setup.emplace_back(
          "An administrator turns them on: sudo sysctl user.max_user_namespaces=15000, kept in /etc/sysctl.d.");
    }
    if (facts.apparmor_restriction.value_or(0) != 0) {
      reasons.emplace_back(
          "AppArmor keeps programs without a profile from creating user namespaces "
          "(kernel.apparmor_restrict_unprivileged_userns is 1), so bubblewrap cannot make a sandbox.");
      setup.emplace_back(
          "An administrator adds an AppArmor profile that lets /usr/bin/bwrap use user namespaces, or sets "
          "kernel.apparmor_restrict_unprivileged_userns to 0.");
    }
  }
  if (facts.identity_failure) reasons.push_back(*facts.identity_failure);
  // The trial's failure is told only when nothing above explains it, since a switch already named
  // would make it fail too. The image, memory and space checks come later so that they cannot hide
  // it.
  if (facts.bubblewrap && reasons.empty() && facts.trial_failure) {
    reasons.push_back(fmt::format("Bubblewrap could not start a trial sandbox ({}).", *facts.trial_failure));
  }
  if (!image_ready) {
    reasons.push_back(fmt::format("The Elvast sandbox image ({}) is not prepared on this computer.", kBubblewrapImageVersion));
    setup.emplace_back(
        "Prepare the sandbox image under Sandbox image. It is made from this computer's own system folders and the "
        "guest agent; nothing is downloaded. Until then no sandbox can be created.");
  }
  // 0 means the memory is unknown and is passed over; exactly 4 GiB is enough.
  if (facts.memory_bytes > 0 && facts.memory_bytes < 4 * kGiB) {
    reasons.push_back(fmt::format(
        "This computer has {} GB of memory; a sandbox may take {} GB and this computer needs about 2 GB beside it.",
        gigabytes(facts.memory_bytes), 2));
  }
  if (facts.free_bytes && *facts.free_bytes < 10 * kGiB) {
    reasons.push_back(fmt::format("This computer has {} GB free; a sandbox's private layer may grow to {} GB and needs "
                                  "room beside it.",
                                  gigabytes(*facts.free_bytes), 8));
  }
  record.platform = Json{{"edition", facts.edition},
                         {"build", facts.kernel},
                         {"kernel", facts.kernel},
                         {"memoryBytes", facts.memory_bytes},
                         {"logicalProcessors", facts.processors},
                         {"bubblewrapVersion", facts.bubblewrap_version.empty() ? Json() : Json(facts.bubblewrap_version)},
                         {"freeBytes", facts.free_bytes ? Json(*facts.free_bytes) : Json()}};
  // One reason of any kind turns all four flags off; setup steps alone do not count.
  record.available = record.terminal = record.files = record.run = reasons.empty();
  return record;
}

LinuxHostFacts read_linux_host_facts(const fs::path& data_folder) {
  LinuxHostFacts facts;
  facts.bubblewrap = find_bubblewrap();
  facts.root = ::geteuid() == 0;
  facts.unprivileged_userns_clone = read_switch("/proc/sys/kernel/unprivileged_userns_clone");
  facts.max_user_namespaces = read_switch("/proc/sys/user/max_user_namespaces");
  facts.apparmor_restriction = read_switch("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
  // Without bwrap both failures stay empty, leaving its absence as the one reason. A failed
  // identity skips the trial, so at most one of the two failures is set.
  if (facts.bubblewrap) {
    facts.bubblewrap_version = version_of(*facts.bubblewrap);
    auto identity = sandbox_identity("trial");
    if (identity) {
      facts.trial_failure = trial_failure(*facts.bubblewrap, std::move(*identity));
    } else {
      facts.identity_failure = identity.error();
    }
  }
  const Json host = host_platform_facts();
  // The type is checked before the key is read: a missing or null entry becomes an empty string,
  // and memory that is not an unsigned number becomes 0, meaning unknown.
  facts.edition = host.value("edition", Json()).is_string() ? host["edition"].get<std::string>() : "";
  facts.kernel = host.value("build", Json()).is_string() ? host["build"].get<std::string>() : "";
  facts.memory_bytes = host.value("memoryBytes", Json()).is_number_unsigned() ? host["memoryBytes"].get<std::uint64_t>() : 0;
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  facts.processors = processors > 0 ? static_cast<std::uint64_t>(processors) : 0;
  // The data folder may not exist yet: its nearest existing folder tells.
  fs::path existing = data_folder;
  std::error_code missing;
  // Climbs one folder at a time. The root is its own parent and a bare relative name has none, so
  // both end the loop.
  while (!fs::exists(existing, missing) && existing.has_parent_path() && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  struct statvfs space{};
  if (::statvfs(existing.c_str(), &space) == 0) {
    // `f_bavail` counts the blocks ordinary accounts may use, leaving out those reserved for root.
    // Widening before the product keeps it in 64 bits: 2621440 blocks of 4096 bytes make exactly
    // 10 GiB, which just passes the check. If `statvfs` fails, the space stays unknown.
    facts.free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  }
  return facts;
}

}  // namespace elvast::devices
