#pragma once
// The small value that sync compares, copies and sends: the same reader
// serves records of the hosted workspace and this computer's record JSON,
// since both use the same keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace elvast::memory {

struct WorkspaceRecord {
  std::string id;
  std::string type = "note";
  std::string title;
  std::string body;
  std::string position;  // the ordering key among siblings
  std::string revision;
  std::optional<std::string> parent_id;  // none directly under the synced root
  Json data = Json::object();
  Json props = Json::object();
  Json tags = Json::array();
  std::optional<Json> blob;  // the stored-file description of a file record
  std::uint64_t depth = 0;   // levels below the synced root
};

using WorkspaceRecords = std::unordered_map<std::string, WorkspaceRecord>;

// Takes each key only when it has the expected JSON type, else its default;
// the parent and depth are the caller's. Never fails.
WorkspaceRecord read_workspace_record(const Json& value, std::optional<std::string> parent_id, std::uint64_t depth);

// The content object {body, data, props, tags, title, type}: the start of a
// creation body on either side and the stored state of a conflict.
Json workspace_record_body(const WorkspaceRecord& record);

// The sibling (same parent, other id) with the greatest position still below
// the record's own, positions compared as bytes; none when there is none.
std::optional<std::string> preceding_sibling_id(const WorkspaceRecord& record, const WorkspaceRecords& records);

// The siblings (same parent, other id) whose position is above the record's
// own, nearest first, positions compared as bytes.
std::vector<std::string> following_sibling_ids(const WorkspaceRecord& record, const WorkspaceRecords& records);

// The order of a sync pass, parents before children: shallower first, then
// by position, compared as bytes.
bool syncs_before(const WorkspaceRecord& a, const WorkspaceRecord& b);

// Type, title and body equal as bytes, data, props and tags as JSON values.
bool same_content(const WorkspaceRecord& a, const WorkspaceRecord& b);

// Files travel with these types only (compared exactly).
bool is_file_record_type(std::string_view type);

// The blob member `key` as text, or none.
std::optional<std::string> blob_text(const WorkspaceRecord& record, std::string_view key);

}  // namespace elvast::memory
