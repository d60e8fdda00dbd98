#include "devices/claude/job_claude_state.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/try.h"
#include "core/uuid.h"
#include "platform/no_follow_read.h"
#include "platform/unique_fd.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCredentials = ".credentials.json";
constexpr std::string_view kAccount = "claudeAiOauth";
// A sign-in file is a few hundred bytes, a .claude.json some kilobytes; the
// job's copies are read no further.
constexpr std::uint64_t kMostJobFileBytes = 1024 * 1024;
// What of the person's .claude.json tells Claude Code who is signed in and
// that its first-start questions were answered; nothing else of it (their
// MCP servers, projects, history) is the job's business.
constexpr std::array<std::string_view, 3> kSignInSettings = {"oauthAccount", "hasCompletedOnboarding", "userID"};

bool nonempty_text(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

// The Claude account's tokens of a sign-in file when they have the shape
// Claude Code writes: two token texts and an expiry in milliseconds.
std::optional<Json> account_sign_in(const Json& file) {
  const Json& account = json_member(file, kAccount);
  if (!account.is_object()) return std::nullopt;
  if (!nonempty_text(json_member(account, "accessToken")) || !nonempty_text(json_member(account, "refreshToken"))) {
    return std::nullopt;
  }
  const Json& expiry = json_member(account, "expiresAt");
  if (!expiry.is_number_integer() || expiry.get<std::int64_t>() <= 0) return std::nullopt;
  return account;
}

// A file of the job's folder, which an agent may have replaced by anything:
// read only when it is a small regular file of its own, never through a link.
std::optional<Json> read_job_file(const fs::path& file) {
  auto read = read_without_following(file, kMostJobFileBytes);
  if (!read || !read->regular || read->announced > kMostJobFileBytes) return std::nullopt;
  auto json = read_json(read->bytes);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

// The record of the sign-in a job was given, beside its folder and so out of
// the job's reach.
fs::path given_record(const fs::path& folder) { return folder.parent_path() / (folder.filename().string() + ".given"); }

std::string fingerprint(const Json& account) { return sha256_hex(write_json_lossy(account)); }

std::expected<void, IoError> write_private(const fs::path& file, const Json& json) {
  auto text = write_json(json);
  if (!text) return std::unexpected(IoError{0, "the file is not valid text"});
  return write_file_atomically(file, *text, 0600);
}

std::expected<void, IoError> give_sign_in(const fs::path& folder, const ClaudeStatePlaces& person) {
  std::error_code error;
  const std::optional<Json> file = read_json_file(person.folder / kCredentials);
  const std::optional<Json> account = file ? account_sign_in(*file) : std::nullopt;
  if (!account) {
    fs::remove(folder / kCredentials, error);
    fs::remove(given_record(folder), error);
    return {};
  }
  if (auto written = write_private(folder / kCredentials, Json{{std::string(kAccount), *account}}); !written) {
    return written;
  }
  return write_file_atomically(given_record(folder), fingerprint(*account), 0600);
}

std::expected<void, IoError> give_settings(const ClaudeStatePlaces& job, const ClaudeStatePlaces& person) {
  const std::optional<Json> theirs = read_json_file(person.settings);
  Json ours = read_job_file(job.settings).value_or(Json::object());
  for (std::string_view name : kSignInSettings) {
    const std::string key(name);
    if (theirs && theirs->is_object() && theirs->contains(key)) {
      ours[key] = (*theirs)[key];
    } else {
      ours.erase(key);
    }
  }
  return write_private(job.settings, ours);
}

// The file a person's link leads to, so that their link stays one (their
// state is theirs alone, out of every job's reach).
fs::path written_through_links(const fs::path& file) {
  std::error_code error;
  if (!fs::is_symlink(file, error)) return file;
  fs::path target = fs::canonical(file, error);
  return error ? file : target;
}

// Where Claude Code keeps a session: a file named after its id in the
// folder of the project it ran in, under projects/.
std::optional<fs::path> session_file(const fs::path& state, const std::string& session_id) {
  std::error_code error;
  for (fs::directory_iterator it(state / "projects", error), end; !error && it != end; it.increment(error)) {
    fs::path candidate = it->path() / (session_id + ".jsonl");
    if (fs::is_regular_file(fs::symlink_status(candidate, error))) return candidate;
  }
  return std::nullopt;
}

// Enters (making it when missing) the folder of that name in the open
// folder, never through a link the agent left there.
std::expected<UniqueFd, IoError> enter_own_folder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io_error_from_errno(errno));
  UniqueFd entered(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!entered.valid()) return std::unexpected(io_error_from_errno(errno));
  return entered;
}

// Writes a new file (mode 0600) at `name` in the folders `below` of the job's
// folder. Every step is taken from the folder already open and none through
// a link, since the agent may have put a link in any place of its folder to
// make the runner write, as the person, where the wall kept it from writing.
std::expected<void, IoError> write_new_file_below(const fs::path& folder, const std::vector<std::string>& below,
                                                  const std::string& name, std::string_view bytes) {
  UniqueFd current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current.valid()) return std::unexpected(io_error_from_errno(errno));
  for (const std::string& step : below) {
    current = TRY(enter_own_folder(current.get(), step));
  }
  UniqueFd file(::openat(current.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(io_error_from_errno(errno));
  if (auto written = file.write_all(bytes); !written) {
    ::unlinkat(current.get(), name.c_str(), 0);
    return std::unexpected(IoError{0, written.error()});
  }
  return {};
}

void carry_session_over(const fs::path& folder, const ClaudeStatePlaces& person, const std::string& session_id) {
  // The id names a file: only an id of Claude Code's own form is looked for.
  if (!is_uuid_text(session_id) || session_file(folder, session_id)) return;
  const std::optional<fs::path> theirs = session_file(person.folder, session_id);
  if (!theirs) return;
  auto bytes = read_file_bytes(*theirs);
  if (!bytes) return;
  ignore_failure(write_new_file_below(folder, {"projects", theirs->parent_path().filename().string()},
                                      theirs->filename().string(), *bytes),
                 "without it the session cannot be continued and the job starts a new one in the same folder");
}

}  // namespace

ClaudeStatePlaces person_claude_state(const EnvironmentPairs& environment) {
  if (const fs::path folder = environment_value(environment, "CLAUDE_CONFIG_DIR"); folder.is_absolute()) {
    return {folder, folder / ".claude.json"};
  }
  const fs::path home = environment_value(environment, "HOME");
  if (!home.is_absolute()) return {};
  return {home / ".claude", home / ".claude.json"};
}

ClaudeStatePlaces job_claude_state(const fs::path& folder) { return {folder, folder / ".claude.json"}; }

std::expected<void, IoError> prepare_job_claude_state(const fs::path& folder, const ClaudeStatePlaces& person,
                                                      const std::optional<std::string>& session_id) {
  // A runner that ended before its session's end handed nothing back.
  hand_back_refreshed_sign_in(folder, person);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(IoError{error.value(), error.message()});
  fs::permissions(folder, fs::perms::owner_all, error);
  if (error) return std::unexpected(IoError{error.value(), error.message()});
  if (person.folder.empty()) return {};
  if (session_id) carry_session_over(folder, person, *session_id);
  if (auto given = give_sign_in(folder, person); !given) return given;
  return give_settings(job_claude_state(folder), person);
}

bool hand_back_refreshed_sign_in(const fs::path& folder, const ClaudeStatePlaces& person) {
  if (person.folder.empty()) return false;
  const std::optional<Json> job_file = read_job_file(folder / kCredentials);
  const std::optional<Json> refreshed = job_file ? account_sign_in(*job_file) : std::nullopt;
  if (!refreshed) return false;
  const fs::path theirs = person.folder / kCredentials;
  std::optional<Json> file = read_json_file(theirs);
  const std::optional<Json> current = file ? account_sign_in(*file) : std::nullopt;
  if (!current) return false;  // signed out since, or never signed in: nothing to bring up to date
  auto given = read_file_bytes(given_record(folder));
  if (!given || *given != fingerprint(*current)) return false;
  // A refresh changes the tokens and their expiry, never the account's
  // scopes or plan; only those three are taken from the job's file.
  for (const char* kept : {"scopes", "subscriptionType"}) {
    if (json_member(*refreshed, kept) != json_member(*current, kept)) return false;
  }
  if ((*refreshed)["expiresAt"].get<std::int64_t>() <= (*current)["expiresAt"].get<std::int64_t>()) return false;
  Json account = *current;
  for (const char* taken : {"accessToken", "refreshToken", "expiresAt"}) account[taken] = (*refreshed)[taken];
  (*file)[std::string(kAccount)] = account;
  if (!write_private(written_through_links(theirs), *file)) return false;
  ignore_failure(write_file_atomically(given_record(folder), fingerprint(account), 0600),
                 "without the record a later refresh of this job is not handed back; the next start gives the job the "
                 "person's sign-in anew");
  return true;
}

}  // namespace elvast
