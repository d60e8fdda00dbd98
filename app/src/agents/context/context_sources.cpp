/*
 * Turns the source entries of a preparation into the smaller forms other code needs: exclusions,
 * masked lists, the sources told to chat and the revisions of included records. An entry's status
 * drives all of it, and "included" is the one value that counts as in. The list functions keep the
 * order of the entries and give an empty result when handed something other than an array.
 */
#include "agents/context/context_sources.h"

#include "core/json_member.h"

namespace elvast::agents {

namespace {

// Gives none for a value that is not a string, so each caller can pick its own fallback.
std::optional<std::string> text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Folds the statuses into four kinds. The final return takes whatever is not named above it, such
// as "missing", "denied", "unselected" or an empty status, so a new status becomes "unavailable"
// until it is added here.
std::string snapshot_kind(std::string_view status) {
  if (status == "included") return "supplied";
  if (status == "reference") return "available";
  if (status == "duplicate" || status == "context-size" || status == "document-size" || status == "document-limit") {
    return "omitted";
  }
  return "unavailable";
}

}  // namespace

Json status_reason_json(std::string_view status, std::string_view reason) {
  return {{"status", status}, {"reason", reason}};
}

bool source_is_included(const Json& entry) { return json_member(entry, "status") == "included"; }
bool source_not_included(const Json& entry) { return !source_is_included(entry); }

Json source_exclusion_json(const Json& entries) {
  Json list = Json::array();
  if (!entries.is_array()) return list;
  for (const Json& entry : entries) {
    if (source_is_included(entry)) continue;
    list.push_back({{"cardId", json_member(entry, "cardId")},
                    {"recordId", json_member(entry, "recordId")},
                    {"status", json_member(entry, "status")},
                    {"reason", json_member(entry, "reason")}});
  }
  return list;
}

// Writes a fixed title in place of the entry's own, so neither the record's title nor its text
// gets into the list.
Json masked_included_source(const Json& entries) {
  Json list = Json::array();
  if (!entries.is_array()) return list;
  for (const Json& entry : entries) {
    if (source_is_included(entry)) list.push_back({{"id", json_member(entry, "recordId")}, {"title", "Memory source"}});
  }
  return list;
}

Json masked_omitted_source(const Json& entries) {
  Json list = Json::array();
  if (!entries.is_array()) return list;
  for (const Json& entry : entries) {
    if (source_not_included(entry)) {
      list.push_back(
          {{"id", json_member(entry, "recordId")}, {"title", "Memory source"}, {"reason", json_member(entry, "reason")}});
    }
  }
  return list;
}

// Builds a complete source even from a sparse entry. The kind is settled first because it decides
// which of text and reason is filled.
SnapshotSource snapshot_source_from_entry(const Json& entry) {
  const std::string status = text(json_member(entry, "status")).value_or("");
  SnapshotSource source;
  source.kind = snapshot_kind(status);
  source.record_id = text(json_member(entry, "recordId")).value_or("");
  source.title = text(json_member(entry, "title")).value_or("Memory record");
  source.mode = text(json_member(entry, "mode")).value_or("always");
  source.revision = text(json_member(entry, "revision"));
  if (source.kind == "supplied") source.text = text(json_member(entry, "text")).value_or("");
  if (source.kind == "omitted") source.reason = text(json_member(entry, "reason"));
  // An unavailable source always gets a reason: with status "missing" and no reason text, the
  // reason becomes "missing". An omitted source may go without one.
  if (source.kind == "unavailable") source.reason = text(json_member(entry, "reason")).value_or(status);
  return source;
}

std::map<std::string, Json> included_source_revisions(const Json& entries) {
  std::map<std::string, Json> revisions;
  if (!entries.is_array()) return revisions;
  for (const Json& entry : entries) {
    const auto record_id = text(json_member(entry, "recordId"));
    // An included entry without a string record id is skipped, as there is no key to file it
    // under.
    if (!source_is_included(entry) || !record_id) continue;
    revisions[*record_id] = json_member(entry, "revisions");
  }
  return revisions;
}

}  // namespace elvast::agents
