#pragma once
// An application-data branch as read back from its stored document: the data
// of one released web application, or a working copy of it, kept in Memory.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_reader.h"

namespace elvast {

// The role a stored branch has when its document names none.
inline constexpr std::string_view kDefaultBranchRole = "release";
// Arrays and objects nest at most this deep, the document's own object counting as the first.
inline constexpr std::size_t kBranchDocumentDepth = 127;

struct Branch {
  std::string id;
  std::string project_id;
  std::optional<std::string> parent_branch_id;
  std::string revision;
  Json::object_t records;  // a map sorted by key, whatever the stored order
  Json::object_t baseline;
  std::string role{kDefaultBranchRole};
  std::string name;

  bool operator==(const Branch&) const = default;
};

// Reads a stored document strictly: one object, no duplicate key, nothing
// after it, the required keys present with their types, unknown keys
// skipped. The failure's text is for diagnostics, never for the person.
std::expected<Branch, JsonError> read_branch_document(std::string_view text);

}  // namespace elvast
