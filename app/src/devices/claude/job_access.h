#pragma once
// The grants under which Claude Code works for a delivery job: the folders
// its tools may touch, the programs its commands may start, shell and web
// reading, and what the person allowed for the job. Stored as JSON in the job
// row's `policy` column; it only ever widens, by "allow for this job".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "devices/claude/pending_request.h"
#include "devices/claude/shell_command.h"

namespace elvast {

// A request allowed exactly: its tool and its input as compact JSON text
// (compared whole, despite the name).
struct AllowedRequest {
  std::string tool;
  std::string prefix;

  bool operator==(const AllowedRequest&) const = default;
};

struct JobAccess {
  // The last folder is the base: relative paths resolve against it and new
  // folders are inserted before it.
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> programs;  // compared ASCII-case-insensitively
  bool shell = false;                 // every Bash and PowerShell request allowed
  bool web = false;
  std::vector<AllowedRequest> allowed;
  std::vector<std::string> allowed_tools;
  std::optional<std::filesystem::path> scratch;  // stands for the temporary folder

  bool operator==(const JobAccess&) const = default;
};

// Never fails: parts of the wrong shape read as their defaults, and a value
// that is not an object reads as no folders, no programs, web on, nothing else.
JobAccess parse_job_access(const Json& json);
Json job_access_to_json(const JobAccess& access);

// The input as the exact-request text: compact JSON with keys in ascending
// order; none when it cannot be written (text that is not UTF-8).
std::optional<std::string> exact_request_text(const Json& input);

// Whether the person allowed exactly this request before.
bool is_exactly_allowed(const JobAccess& access, std::string_view tool, const Json& input);

// Whether the name is one of the granted programs (ASCII case ignored).
bool grants_program(const JobAccess& access, std::string_view name);

// What "allow for this job" would grant for the request.
GrantScope job_grant_scope(const JobAccess& access, std::string_view tool, const Json& input);

// Widens the grants as "allow for this job" does; the caller stores
// `job_access_to_json` of the result in the job's `policy` column.
void grant_request_for_job(JobAccess& access, std::string_view tool, const Json& input);

// The program names of the commands, in order and with repeats, that are
// neither granted nor in either builtin list; commands naming no program are
// passed over.
std::vector<std::string> ungranted_programs(const std::vector<ShellCommand>& commands, const JobAccess& access);

}  // namespace elvast
