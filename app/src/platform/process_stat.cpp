/*
 * Picks single fields out of a process's stat line. process_stat_field gets the line from
 * process_stat_line, which makes one read_some call, and hands it to stat_line_field, which also
 * serves callers that hold a line already; a failed open, a failed read or an absent field gives
 * nullopt.
 */
#include "platform/process_stat.h"

#include <fcntl.h>

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace elvast {

std::optional<std::string> stat_line_field(std::string_view stat, int index) {
  if (index < 3) return std::nullopt;
  // The last parenthesis ends the name: "301 (a (strange) name) S" leaves " S", so field 3 is S.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  for (int field = 3;; ++field) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find_first_of(" \n"), rest.size());
    if (field == index) return std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
}

std::optional<std::string> process_stat_line(pid_t pid) {
  UniqueFd file(::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::array<char, 4'096> buffer{};
  auto read = file.read_some(buffer);
  if (!read) return std::nullopt;
  return std::string(buffer.data(), *read);
}

std::optional<std::string> process_stat_field(pid_t pid, int index) {
  const auto line = process_stat_line(pid);
  return line ? stat_line_field(*line, index) : std::nullopt;
}

}  // namespace elvast
