/*
 * Settles the existing pairings one at a time. For each, the revisions stored with the pairing are
 * compared with those just read, and the outcome is one of: nothing, a change carried across, a
 * deletion carried across, a conflict, or a forgotten pairing. After a successful transfer the
 * pairing is saved with both new revisions, which makes it count as unchanged in the next pass. A
 * failed pull, push or deletion is tallied for its record and the walk goes on, but an error in
 * the sync tables or in the deletion request ends it.
 */
#include "memory/sync/sync_pass.h"

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/records/record_trash.h"
#include "memory/store/actor.h"
#include "memory/sync/record_changes.h"
#include "memory/sync/workspace_reading.h"

namespace elvast::memory {
namespace {

// One pairing with the records found for it. A null pointer means the record was not among those
// read on that side; the others point into the pass's record maps, which must outlive this.
struct Pairing {
  std::string local_id;
  SyncMapEntry entry;
  const WorkspaceRecord* local = nullptr;
  const WorkspaceRecord* remote = nullptr;
};

std::expected<void, ApiError> save_pairing(MemorySync& sync, PairingWork& work, const Pairing& pairing,
                                           std::string local_revision, std::string remote_revision) {
  // The table is written before the working map, so a failed write leaves the map as it was.
  TRY(save_sync_mapping(*sync.store, pairing.local_id, pairing.entry.remote_id, local_revision, remote_revision));
  work.map[pairing.local_id] = SyncMapEntry{pairing.entry.remote_id, std::move(local_revision), std::move(remote_revision)};
  return {};
}

std::expected<void, ApiError> forget_pairing(MemorySync& sync, PairingWork& work, const Pairing& pairing) {
  TRY(forget_sync_mapping(*sync.store, pairing.local_id));
  work.map.erase(pairing.local_id);
  return {};
}

std::expected<void, ApiError> record_conflict(MemorySync& sync, PairingWork& work, const Pairing& pairing,
                                              std::string_view kind) {
  NewSyncConflict conflict{pairing.local_id, pairing.entry.remote_id, std::string(kind), "", std::nullopt, std::nullopt};
  if (pairing.local) conflict.local_state = workspace_record_body(*pairing.local);
  if (pairing.remote) conflict.remote_state = workspace_record_body(*pairing.remote);
  // The title comes from the side that still has the record, so local-deleted needs a remote
  // record and the other kinds need a local one.
  conflict.title = kind == "local-deleted" ? pairing.remote->title : pairing.local->title;
  TRY(record_sync_conflict(*sync.store, conflict));
  ++work.tally.conflicts;
  return {};
}

void fail(PairingWork& work, const Pairing& pairing, std::string_view title, std::string reason) {
  work.tally.failures.push_back(SyncFailure{pairing.local_id, std::string(title), std::move(reason)});
}

std::expected<void, ApiError> bring_change_here(MemorySync& sync, PairingWork& work, const Pairing& p) {
  auto revision = pull_record_changes(sync, p.local_id, *p.local, *p.remote, work.remote_records, work.local_records, work.map);
  if (!revision) {
    // The pairing keeps its old revisions, so the next pass sees the same change and tries again.
    fail(work, p, p.local->title, revision.error().message);
    return {};
  }
  // The local revision saved is the one after the write. With the one read before it, the next
  // pass would take the pulled change for a local edit and send it back.
  TRY(save_pairing(sync, work, p, std::move(*revision), p.remote->revision));
  ++work.tally.pulled;
  return {};
}

std::expected<void, ApiError> trash_here(MemorySync& sync, PairingWork& work, const Pairing& p) {
  if (auto trashed = delete_record(*sync.store, p.local_id, p.local->revision, sync_actor()); !trashed) {
    fail(work, p, p.local->title, trashed.error().message);
    return {};
  }
  TRY(forget_pairing(sync, work, p));
  ++work.tally.trashed_here;
  return {};
}

std::expected<void, ApiError> send_change(MemorySync& sync, PairingWork& work, const Pairing& p) {
  auto pushed = push_record_changes(sync, *p.local, *p.remote, p.entry.remote_id, work.remote_records,
                                    work.local_records, work.map);
  if (!pushed) {
    fail(work, p, p.local->title, pushed.error().message);
    return {};
  }
  if (pushed->kind == PushOutcome::Kind::conflict) return record_conflict(sync, work, p, "both-changed");
  TRY(save_pairing(sync, work, p, p.local->revision, std::move(pushed->revision)));
  ++work.tally.pushed;
  return {};
}

std::expected<void, ApiError> delete_in_workspace(MemorySync& sync, PairingWork& work, const Pairing& p) {
  // The deletion names the revision that was read, so a workspace copy changed since then is
  // answered with 412 and becomes a conflict instead of being lost.
  const WorkspaceAnswer answer = TRY(sync.client->request_json(
      "DELETE", workspace_record_path(p.entry.remote_id), std::nullopt, p.remote->revision));
  // A 404 means the copy is already gone, which is the wanted end state, so it is counted like a
  // deletion.
  if (answer.status == 200 || answer.status == 404) {
    TRY(forget_pairing(sync, work, p));
    ++work.tally.trashed_in_workspace;
    return {};
  }
  if (answer.status == 412) return record_conflict(sync, work, p, "local-deleted");
  fail(work, p, p.remote->title, answer_error(answer.value, "The workspace refused the deletion."));
  return {};
}

std::expected<void, ApiError> settle(MemorySync& sync, PairingWork& work, const Pairing& p) {
  // A missing record counts as changed on its side. With stored revisions L3 and R5, finding L4
  // and R5 sends the local change, L3 and R6 pulls the remote one, and L4 and R6 goes on to the
  // checks below.
  const bool changed_here = !p.local || p.local->revision != p.entry.local_revision;
  const bool changed_there = !p.remote || p.remote->revision != p.entry.remote_revision;
  if (!changed_here && !changed_there) return {};
  // Unchanged here implies that the local record exists, so a null remote can only mean a deletion
  // in the workspace. The next line is the mirror case.
  if (!changed_here) return p.remote ? bring_change_here(sync, work, p) : trash_here(sync, work, p);
  if (!changed_there) return p.local ? send_change(sync, work, p) : delete_in_workspace(sync, work, p);
  if (p.local && p.remote) {
    // Both sides moved on but arrived at the same content under the same parent, so only the
    // stored revisions need to catch up.
    if (same_content(*p.local, *p.remote) && same_mapped_parent(*p.local, *p.remote, work.map)) {
      return save_pairing(sync, work, p, p.local->revision, p.remote->revision);
    }
    return record_conflict(sync, work, p, "both-changed");
  }
  if (p.local) return record_conflict(sync, work, p, "remote-deleted");
  if (p.remote) return record_conflict(sync, work, p, "local-deleted");
  // Gone on both sides: nothing is left to carry over or to ask about.
  return forget_pairing(sync, work, p);
}

}  // namespace

bool same_mapped_parent(const WorkspaceRecord& local, const WorkspaceRecord& remote, const SyncMap& map) {
  // Two records without a parent both sit at the synced root and match. An unpaired local parent
  // never matches a remote one.
  if (!local.parent_id) return !remote.parent_id;
  if (!remote.parent_id) return false;
  const auto entry = map.find(*local.parent_id);
  return entry != map.end() && entry->second.remote_id == *remote.parent_id;
}

bool has_open_conflict(const Json& open_conflicts, std::string_view local_id) {
  if (!open_conflicts.is_array()) return false;
  for (const Json& conflict : open_conflicts) {
    const std::string* id = json_text_member(conflict, "localId");
    if (id && *id == local_id) return true;
  }
  return false;
}

std::expected<void, ApiError> reconcile_pairings(MemorySync& sync, PairingWork work) {
  // The pairings as they were read: reconciliation changes the working map.
  std::vector<std::pair<std::string, SyncMapEntry>> pairings(work.map.begin(), work.map.end());
  for (auto& [local_id, entry] : pairings) {
    // A pairing with an open conflict is left untouched, so neither version is written over the
    // other while the conflict stands.
    if (has_open_conflict(work.open_conflicts, local_id)) continue;
    Pairing pairing{local_id, entry};
    if (auto local = work.local_records.find(local_id); local != work.local_records.end()) pairing.local = &local->second;
    if (auto remote = work.remote_records.find(entry.remote_id); remote != work.remote_records.end()) {
      pairing.remote = &remote->second;
    }
    TRY(settle(sync, work, pairing));
  }
  return {};
}

}  // namespace elvast::memory
