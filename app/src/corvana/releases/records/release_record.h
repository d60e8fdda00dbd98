#pragma once
// The immutable record of one registered build of a project: the commit it
// was built from, the files it ships, how it runs, how it was verified and
// the application data branch it owns. A release is stored as one compact
// JSON text with its keys in declared order, guarded by the SHA-256 of
// exactly those bytes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifact.h"
#include "core/json.h"

namespace elvast::corvana {

struct Runtime {
  std::string kind;   // "web"
  std::string entry;  // the file of the artifact the runtime opens first

  bool operator==(const Runtime&) const = default;
};

struct Check {
  std::string name;  // a behaviour check is named "behavior:<description>"
  bool passed = false;

  bool operator==(const Check&) const = default;
};

struct Verification {
  std::string status;  // "passed"
  std::vector<Check> checks;
  std::string checked_at;

  bool operator==(const Verification&) const = default;
};

struct Release {
  std::string id;
  std::string project_id;
  std::string name;
  std::vector<std::string> parent_release_ids;
  std::string source_revision;
  std::string created_at;
  Runtime runtime;
  Artifact artifact;
  Verification verification;
  std::optional<std::string> data_branch_id;

  bool operator==(const Release&) const = default;
};

// The stored text: compact, keys in declared order, every key present (an
// absent data branch as null), the artifact exactly as its id was computed.
std::string write_release_text(const Release& release);
// SHA-256 of the bytes as 64 lowercase hex digits.
std::string release_fingerprint(std::string_view text);
// Reads a stored text, each record as an object or as the array of its
// fields in order. Unknown keys of the four release records are skipped; the
// artifact inside is read strictly. The failure is a diagnostic description.
std::expected<Release, std::string> read_release_text(std::string_view text);

// The JSON value form handed to callers: the same ten keys and values.
Json release_to_json(const Release& release);

}  // namespace elvast::corvana
