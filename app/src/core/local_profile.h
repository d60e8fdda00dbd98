#pragma once
// Who works on this computer: the local profile (desktop/profile.json, the
// account the local stores key by), its optional link to a hosted account,
// and the person the website session reports (account.json).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/timestamp.h"

namespace elvast {

struct HostedLink {
  std::string account_id;
  std::optional<std::string> email;

  bool operator==(const HostedLink&) const = default;
};

struct LocalProfile {
  std::string kind;          // "local" for every profile that is kept
  std::string id;            // "local_" and 32 lowercase hex digits when created here
  std::string display_name;
  std::string created_at;    // Unix seconds as decimal text
  std::optional<HostedLink> hosted;

  bool operator==(const LocalProfile&) const = default;
};

struct Person {
  std::string id;
  std::string email;

  bool operator==(const Person&) const = default;
};

// Loads <folder>/profile.json, creating it when absent. The profile id is the
// key of all local data, so it is never replaced behind the person's back:
// the file is only ever created whole and exclusively (two processes starting
// at once end with one id), an unreadable file is an error rather than a
// reason to mint a new id, and a damaged or rejected file is renamed to
// "profile.json.damaged-<ms>" before a new profile takes its place. The error
// is the system's error text.
std::expected<LocalProfile, std::string> load_local_profile(const std::filesystem::path& folder,
                                                            std::int64_t now_ms = system_now_ms());

// Strict readers: one JSON object, required keys present as strings,
// optional keys absent or null, unknown keys skipped, duplicates refused.
std::expected<LocalProfile, JsonError> read_local_profile(std::string_view text);
std::expected<Person, JsonError> read_person(std::string_view text);
// The person of an account.json; a missing, unreadable or invalid file means none.
std::optional<Person> read_person_file(const std::filesystem::path& path);

// The profile in declared key order with nulls: the file form pretty-printed,
// the command answer compact.
OrderedJson local_profile_json(const LocalProfile& profile);
std::string local_profile_file_text(const LocalProfile& profile);

}  // namespace elvast
