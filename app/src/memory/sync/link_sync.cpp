/*
 * Reads the manual links of both sides in full before writing to either, then sends the local ones
 * the workspace lacks and creates the workspace ones the store lacks. The workspace has no single
 * list to read here, so its links are gathered record by record over the pairings. Ids pass
 * through the sync map on the way out and through its reverse on the way in, which is why a link
 * with an unpaired end is skipped.
 */
#include "memory/sync/link_sync.h"

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/links/manual_links.h"
#include "memory/schema/record_type.h"
#include "memory/store/actor.h"
#include "memory/sync/workspace_reading.h"

namespace elvast::memory {
namespace {

const std::string* remote_of(const SyncMap& map, const std::string& local_id) {
  const auto entry = map.find(local_id);
  return entry == map.end() ? nullptr : &entry->second.remote_id;
}

// The manual entries of `outgoing` in one links answer.
void append_workspace_links(const Json& answer, std::vector<ManualLink>& links) {
  const Json& outgoing = json_member(answer, "outgoing");
  if (!outgoing.is_array()) return;
  for (const Json& entry : outgoing) {
    const std::string* origin = json_text_member(entry, "origin");
    if (!origin || *origin != "manual") continue;
    const std::string* note = json_text_member(entry, "note");
    links.push_back(ManualLink{answer_text(entry, "sourceId"), answer_text(entry, "targetId"),
                               answer_text(entry, "type"), note ? std::optional<std::string>(*note) : std::nullopt});
  }
}

// Two links are the same when source, target and type agree. The note is not compared, so a link
// whose note differs counts as present and is not added twice.
bool holds_link(const std::vector<ManualLink>& links, std::string_view source, std::string_view target,
                std::string_view type) {
  for (const ManualLink& link : links) {
    if (link.source_id == source && link.target_id == target && link.type == type) return true;
  }
  return false;
}

Json link_body(std::string_view source, std::string_view target, const ManualLink& link) {
  Json body{{"sourceId", source}, {"targetId", target}, {"type", link.type}};
  if (link.note) body["note"] = *link.note;
  return body;
}

}  // namespace

std::expected<void, ApiError> sync_manual_links(MemorySync& sync, const WorkspaceRecords& local_records,
                                                const SyncMap& map) {
  std::unordered_map<std::string, std::string> reversed;
  for (const auto& [local_id, entry] : map) reversed[entry.remote_id] = local_id;
  const std::vector<ManualLink> local_links = TRY(list_manual_links(*sync.store));

  std::vector<ManualLink> remote_links;
  for (const auto& [local_id, entry] : map) {
    const auto local = local_records.find(local_id);
    // Only a pairing whose local record was read and is not a block costs a request.
    if (local == local_records.end() || is_block_type(local->second.type)) continue;
    const WorkspaceAnswer answer = TRY(
        sync.client->request_json("GET", workspace_record_path(entry.remote_id, "/links"), std::nullopt, std::nullopt));
    // An answer other than 200 adds no links and the loop goes on, while a request that fails
    // altogether ends the step with its error.
    if (answer.status == 200) append_workspace_links(answer.value, remote_links);
  }

  for (const ManualLink& link : local_links) {
    const std::string* source = remote_of(map, link.source_id);
    const std::string* target = remote_of(map, link.target_id);
    // The comparison is made in workspace ids: with a paired to r1 and b to r2, a local link a to
    // b is looked for as r1 to r2.
    if (!source || !target || holds_link(remote_links, *source, *target, link.type)) continue;
    // Whatever the workspace answers, the next pass reads both sides afresh.
    TRY(sync.client->request_json("POST", "edges", link_body(*source, *target, link), std::nullopt));
  }

  for (const ManualLink& link : remote_links) {
    const auto source = reversed.find(link.source_id);
    const auto target = reversed.find(link.target_id);
    // An end without a pairing has no local id to link to.
    if (source == reversed.end() || target == reversed.end()) continue;
    if (holds_link(local_links, source->second, target->second, link.type)) continue;
    // A refusal here (a link to itself, a full record, a trashed end) leaves
    // that one link out; the others still come.
    ignore_failure(create_link(*sync.store, link_body(source->second, target->second, link), sync_actor()),
                   "a link this Memory refuses stays on the workspace only");
  }
  return {};
}

}  // namespace elvast::memory
