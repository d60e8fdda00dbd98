#pragma once
// One field of a process's /proc/<pid>/stat. The process may end while its
// file is read, so reading never throws: a process that is gone, or a file
// that cannot be read, gives nothing.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace elvast {

// The whole stat line of a process, or nothing.
std::optional<std::string> process_stat_line(pid_t pid);

// Field `index`, counted from 1 as in proc(5) (4 is the parent, 6 the
// session, 22 the start time); the name in field 2 may hold any character,
// so the fields after it are counted from its closing parenthesis.
std::optional<std::string> process_stat_field(pid_t pid, int index);

// The same field of a stat line already read.
std::optional<std::string> stat_line_field(std::string_view stat, int index);

}  // namespace elvast
