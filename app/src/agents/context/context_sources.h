#pragma once
// The source entries of a context preparation, one per record card, and the
// small views of them that the Canvas page, the exclusions and the snapshot
// handed to chat use.
#include <map>
#include <optional>
#include <string>

#include "core/json.h"

namespace elvast::agents {

// What chat is told of one source.
struct SnapshotSource {
  std::string record_id;
  std::string title;  // "Memory record" when the entry has none
  std::string mode;   // "always" when the entry has none
  std::string kind;   // "supplied", "available", "omitted" or "unavailable"
  std::optional<std::string> revision;
  std::optional<std::string> text;    // supplied sources only
  std::optional<std::string> reason;  // omitted and unavailable sources
};

// {reason, status}.
Json status_reason_json(std::string_view status, std::string_view reason);
// {cardId, reason, recordId, status} of every entry not included.
Json source_exclusion_json(const Json& entries);
// {id, title: "Memory source"} of every included entry.
Json masked_included_source(const Json& entries);
// {id, reason, title: "Memory source"} of every entry not included.
Json masked_omitted_source(const Json& entries);
bool source_is_included(const Json& entry);
bool source_not_included(const Json& entry);
SnapshotSource snapshot_source_from_entry(const Json& entry);
// Record id to the `revisions` of its included entry (a later one wins).
std::map<std::string, Json> included_source_revisions(const Json& entries);

}  // namespace elvast::agents
