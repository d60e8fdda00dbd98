/*
 * Decides whether a process id still names the process that made a claim, using the boot id and
 * the start time in its stat entry. read_small_file sorts each read into ok, missing or failed,
 * and read_start_time and read_mark carry that verdict upward in a Mark. process_start_time and
 * process_start_mark fold both bad verdicts into nullopt, while process_gone and process_presence
 * keep them apart. claim_is_orphaned goes by the mark first and compares ids only when presence is
 * unknown or no mark was kept.
 */
#include "platform/process_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/process_stat.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

enum class Read { ok, missing, failed };

// Proc files report a size of 0, so they are read until the end.
Read read_small_file(const fs::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only these two errors count as absence; a refusal such as EACCES is failed, so an unreadable
  // process is not reported gone.
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? Read::missing : Read::failed;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  const bool failed = got < 0;
  ::close(fd);
  // A process that ends while its entry is read leaves ESRCH.
  if (failed) return errno == ESRCH ? Read::missing : Read::failed;
  return Read::ok;
}

// Field 22 of the stat line: the start time, in digits.
std::optional<std::string> start_time_field(std::string_view stat) {
  auto field = stat_line_field(stat, 22);
  if (!field || field->empty() || field->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return field;
}

struct Mark {
  Read read = Read::failed;
  std::string text;
};

Mark read_start_time(std::int64_t pid, const fs::path& processes) {
  if (pid <= 0) return {Read::missing, {}};
  std::string stat;
  const Read read = read_small_file(processes / std::to_string(pid) / "stat", stat);
  if (read != Read::ok) return {read, {}};
  auto start = start_time_field(stat);
  // A default Mark is failed: the entry exists but shows no start time, which must not count as
  // gone.
  if (!start) return {};
  return {Read::ok, std::move(*start)};
}

Mark read_mark(std::int64_t pid, const fs::path& processes) {
  std::string boot;
  // Even an absent boot id gives failed, not missing; otherwise process_presence would report
  // every process gone.
  if (read_small_file(processes / "sys/kernel/random/boot_id", boot) != Read::ok) return {};
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  auto start = read_start_time(pid, processes);
  if (start.read != Read::ok) return start;
  return {Read::ok, fmt::format("{}/{}", boot, start.text)};
}

}  // namespace

std::optional<std::string> process_start_time(std::int64_t pid, const fs::path& processes) {
  auto start = read_start_time(pid, processes);
  if (start.read != Read::ok) return std::nullopt;
  return std::move(start.text);
}

std::optional<std::string> process_start_mark(std::int64_t pid, const fs::path& processes) {
  auto mark = read_mark(pid, processes);
  if (mark.read != Read::ok) return std::nullopt;
  return std::move(mark.text);
}

bool process_gone(std::int64_t pid, const fs::path& processes) {
  return read_start_time(pid, processes).read == Read::missing;
}

ProcessPresence process_presence(std::int64_t pid, std::string_view mark, const fs::path& processes) {
  const auto now = read_mark(pid, processes);
  if (now.read == Read::missing) return ProcessPresence::gone;
  if (now.read == Read::failed) return ProcessPresence::unknown;
  return now.text == mark ? ProcessPresence::same : ProcessPresence::gone;
}

bool claim_is_orphaned(const ProcessClaim& claim, std::optional<std::int64_t> live_owner, const fs::path& processes) {
  if (!claim.pid) return true;
  if (claim.mark) {
    const auto presence = process_presence(*claim.pid, *claim.mark, processes);
    if (presence != ProcessPresence::unknown) return presence == ProcessPresence::gone;
  }
  // An empty live_owner equals no id, so the claim is orphaned. With live_owner 300, a claim by
  // 302 is orphaned and one by 300 is kept.
  return claim.pid != live_owner;
}

}  // namespace elvast
