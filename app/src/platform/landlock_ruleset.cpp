#include "platform/landlock_ruleset.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace elvast {
namespace {

// The kernel interface, written from its documented ABI (the system headers
// of older distributions stop at version 2). The system calls have the same
// numbers on every architecture.
constexpr long kCreateRuleset = 444;
constexpr long kAddRule = 445;
constexpr long kRestrictSelf = 446;
constexpr std::uint32_t kAskVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

// Each version's attribute is the earlier one with members added at the end;
// the kernel takes the larger size as long as the members it does not know
// are zero.
struct RulesetAttributes {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

struct [[gnu::packed]] PathBeneath {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

namespace right {
constexpr std::uint64_t execute = 1ull << 0;
constexpr std::uint64_t write_file = 1ull << 1;
constexpr std::uint64_t read_file = 1ull << 2;
constexpr std::uint64_t read_dir = 1ull << 3;
constexpr std::uint64_t refer = 1ull << 13;     // ABI 2
constexpr std::uint64_t truncate = 1ull << 14;  // ABI 3
constexpr std::uint64_t ioctl_dev = 1ull << 15;  // ABI 5
// Bits 0 to 12: the rights of version 1 (remove and make each kind of file).
constexpr std::uint64_t version_one = (1ull << 13) - 1;
// The rights a rule on a file, rather than a folder, may hold.
constexpr std::uint64_t on_files = execute | write_file | read_file | truncate | ioctl_dev;
}  // namespace right

constexpr std::uint64_t kScopeAbstractSocket = 1ull << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;          // ABI 6

std::uint64_t handled_file_rights(int abi) {
  std::uint64_t rights = right::version_one;
  if (abi >= 2) rights |= right::refer;
  if (abi >= 3) rights |= right::truncate;
  if (abi >= 5) rights |= right::ioctl_dev;
  return rights;
}

// Adds one rule; a path that does not exist (or not any more) is passed over.
std::expected<void, std::string> allow_beneath(int ruleset, const std::filesystem::path& path, std::uint64_t rights) {
  UniqueFd opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!opened.valid()) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP) return {};
    return std::unexpected(fmt::format("{} could not be opened ({})", path.string(), system_error_text(errno)));
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISDIR(info.st_mode)) rights &= right::on_files;
  PathBeneath rule{rights, opened.get()};
  if (::syscall(kAddRule, ruleset, kRulePathBeneath, &rule, 0) != 0) {
    return std::unexpected(fmt::format("the kernel refused the rule for {} ({})", path.string(), system_error_text(errno)));
  }
  return {};
}

}  // namespace

int landlock_abi() {
  long version = ::syscall(kCreateRuleset, nullptr, 0, kAskVersion);
  return version > 0 ? static_cast<int>(version) : 0;
}

std::expected<UniqueFd, std::string> make_landlock_ruleset(const Confinement& confinement, int abi) {
  if (abi < 1) return std::unexpected(std::string("this kernel has no Landlock"));
  RulesetAttributes attributes;
  attributes.handled_access_fs = handled_file_rights(abi);
  if (abi >= 6) attributes.scoped = kScopeAbstractSocket | kScopeSignal;
  UniqueFd ruleset(static_cast<int>(::syscall(kCreateRuleset, &attributes, sizeof attributes, 0)));
  if (!ruleset.valid()) return std::unexpected(fmt::format("the kernel refused a ruleset ({})", system_error_text(errno)));
  ::fcntl(ruleset.get(), F_SETFD, FD_CLOEXEC);

  const std::uint64_t everything = attributes.handled_access_fs;
  const std::uint64_t read_and_run = right::read_file | right::read_dir | right::execute;
  // Writing to a device is writing to the device, not to a file; `> /dev/null`
  // opens it for truncation.
  const std::uint64_t device = right::read_file | right::write_file | (everything & (right::truncate | right::ioctl_dev));
  for (const auto& path : system_read_folders()) {
    if (auto added = allow_beneath(ruleset.get(), path, read_and_run); !added) return std::unexpected(added.error());
  }
  for (const auto& path : confined_devices()) {
    if (auto added = allow_beneath(ruleset.get(), path, device); !added) return std::unexpected(added.error());
  }
  for (const auto& path : confinement.readable) {
    if (auto added = allow_beneath(ruleset.get(), path, read_and_run); !added) return std::unexpected(added.error());
  }
  for (const auto& path : confinement.writable) {
    if (auto added = allow_beneath(ruleset.get(), path, everything); !added) return std::unexpected(added.error());
  }
  return ruleset;
}

bool enter_landlock_ruleset(int ruleset) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(kRestrictSelf, ruleset, 0) == 0;
}

}  // namespace elvast
