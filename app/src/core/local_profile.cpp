#include "core/local_profile.h"

#include <cerrno>

#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/json_fields.h"
#include "core/json_file.h"
#include "core/json_writer.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast {
namespace {

constexpr std::string_view kProfileFile = "profile.json";
// Enough for any number of processes racing to create the file.
constexpr int kLoadAttempts = 4;

std::expected<HostedLink, JsonError> hosted_link_from(const Json& value) {
  auto fields = TRY(JsonFields::of(value));
  HostedLink link;
  link.account_id = TRY(fields.required<std::string>("accountId"));
  link.email = TRY(fields.optional<std::string>("email"));
  return link;
}

bool is_kept_profile(const LocalProfile& profile) { return profile.kind == "local" && profile.id.starts_with("local_"); }

LocalProfile new_profile(std::int64_t now_ms) {
  return LocalProfile{"local", "local_" + random_hex_suffix(), "This computer",
                      std::to_string(now_ms > 0 ? now_ms / 1000 : 0), std::nullopt};
}

// The identity of the file at a path (0 when there is none).
ino_t file_identity(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Moves the damaged file that was read (identified by `damaged`) out of the
// way under a name of its own, so the id it may still hold can be recovered
// by hand. When another process has meanwhile set it aside and created a good
// profile, that profile is put back and left alone.
std::expected<void, std::string> set_aside(const std::filesystem::path& path, ino_t damaged, std::int64_t now_ms) {
  for (int attempt = 0;; ++attempt) {
    auto aside = path;
    aside += ".damaged-" + std::to_string(now_ms) + (attempt ? "-" + std::to_string(attempt) : "");
    auto moved = rename_without_replacing(path, aside);
    if (moved) {
      if (file_identity(aside) != damaged) {
        ignore_failure(rename_without_replacing(aside, path),
                       "a profile made at the path meanwhile is kept; the moved one stays beside it");
      }
      return {};
    }
    if (moved.error().code == ENOENT) return {};  // another process moved it first
    if (moved.error().code != EEXIST || attempt == 100) return std::unexpected(moved.error().message);
  }
}

}  // namespace

std::expected<LocalProfile, JsonError> read_local_profile(std::string_view text) {
  return read_json_record<LocalProfile>(text, [](const JsonFields& fields) -> std::expected<LocalProfile, JsonError> {
    LocalProfile profile;
    profile.kind = TRY(fields.required<std::string>("kind"));
    profile.id = TRY(fields.required<std::string>("id"));
    profile.display_name = TRY(fields.required<std::string>("displayName"));
    profile.created_at = TRY(fields.required<std::string>("createdAt"));
    if (auto hosted = TRY(fields.optional<Json>("hosted"))) profile.hosted = TRY(hosted_link_from(*hosted));
    return profile;
  });
}

std::expected<Person, JsonError> read_person(std::string_view text) {
  return read_json_record<Person>(text, [](const JsonFields& fields) -> std::expected<Person, JsonError> {
    auto id = TRY(fields.required<std::string>("id"));
    auto email = TRY(fields.required<std::string>("email"));
    return Person{std::move(id), std::move(email)};
  });
}

std::optional<Person> read_person_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto person = read_person(*bytes);
  if (!person) return std::nullopt;
  return std::move(*person);
}

OrderedJson local_profile_json(const LocalProfile& profile) {
  OrderedJson value;
  value["kind"] = profile.kind;
  value["id"] = profile.id;
  value["displayName"] = profile.display_name;
  value["createdAt"] = profile.created_at;
  if (profile.hosted) {
    OrderedJson hosted;
    hosted["accountId"] = profile.hosted->account_id;
    hosted["email"] = profile.hosted->email ? OrderedJson(*profile.hosted->email) : OrderedJson(nullptr);
    value["hosted"] = std::move(hosted);
  } else {
    value["hosted"] = nullptr;
  }
  return value;
}

std::string local_profile_file_text(const LocalProfile& profile) {
  return write_pretty_json(local_profile_json(profile)).value_or("{}");
}

std::expected<LocalProfile, std::string> load_local_profile(const std::filesystem::path& folder, std::int64_t now_ms) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  auto path = folder / kProfileFile;
  for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
    ino_t identity = file_identity(path);
    auto bytes = read_file_bytes(path);
    if (bytes) {
      auto stored = read_local_profile(*bytes);
      if (stored && is_kept_profile(*stored)) return std::move(*stored);
      // Judge the file only when the bytes read are surely its own.
      if (identity == 0 || identity != file_identity(path)) continue;
      TRY(set_aside(path, identity, now_ms));
    } else if (bytes.error().code != ENOENT) {
      // A file that is there but cannot be read now may be readable later.
      return std::unexpected(bytes.error().message);
    }
    auto profile = new_profile(now_ms);
    auto created = create_file_atomically(path, local_profile_file_text(profile));
    if (!created) return std::unexpected(created.error().message);
    if (*created) return profile;
    // Another process created the file first: read its profile on the next round.
  }
  return std::unexpected(std::string("The profile file keeps changing; try again."));
}

}  // namespace elvast
