/*
 * Carries one pass from the stored link to its summary, with PassState holding what the steps
 * share. run_sync_pass reads both sides and the pairings, settles creations left pending, takes a
 * snapshot of the pairings, then reconciles, pulls, pushes and links. The steps depend on that
 * order, since each works on the map as the ones before left it and a child finds its parent's
 * partner there. A record that cannot be copied becomes a failure entry and the pass goes on; an
 * error passed up by TRY ends it.
 */
#include "memory/sync/sync_pass.h"

#include <unordered_map>

#include "core/timestamp.h"
#include "core/try.h"
#include "memory/sync/link_sync.h"
#include "memory/sync/record_changes.h"
#include "memory/sync/workspace_reading.h"

namespace elvast::memory {
namespace {

// Parents before children: by depth, then position.
std::vector<const WorkspaceRecord*> in_sync_order(const WorkspaceRecords& records) {
  // The pointers reach into `records`, which must outlive the result and keep its elements while
  // they are used.
  std::vector<const WorkspaceRecord*> ordered;
  ordered.reserve(records.size());
  for (const auto& [id, record] : records) ordered.push_back(&record);
  std::stable_sort(ordered.begin(), ordered.end(), [](const WorkspaceRecord* a, const WorkspaceRecord* b) {
    return syncs_before(*a, *b);
  });
  return ordered;
}

std::expected<void, ApiError> check_session(MemorySync& sync, const SyncLink& link) {
  const Json session = TRY(sync.client->session());
  const std::string* id = session.is_object() && session.contains("id") && session["id"].is_string()
                              ? &session["id"].get_ref<const std::string&>()
                              : nullptr;
  // An answer without a text id is refused just like a different account, so a pass goes no
  // further unless the session is known to be the linked one.
  if (!id || *id != link.account_id) {
    return std::unexpected(api_error(403,
                                     "This computer's workspace session belongs to another account. Sign in again as "
                                     "the connected account, or disconnect."));
  }
  return {};
}

struct PassState {
  const SyncLink& link;
  WorkspaceRecords remote;
  WorkspaceRecords local;
  SyncMap map;
  // The pairings before reconciliation. Reconciling may trash a record and drop its pairing while
  // `local` and `remote` still hold it as read. Without these two sets the later steps would take
  // it for a new record and copy it back.
  std::unordered_set<std::string> paired_local_at_start;
  std::unordered_set<std::string> paired_remote_at_start;
  SyncTally tally;
};

void bring_workspace_records_here(MemorySync& sync, PassState& pass) {
  // The map turned round, from workspace id to local id. It grows with each record created below,
  // which is how a child later in the loop finds its new parent.
  std::unordered_map<std::string, std::string> index;
  for (const auto& [local_id, entry] : pass.map) index[entry.remote_id] = local_id;
  for (const WorkspaceRecord* remote : in_sync_order(pass.remote)) {
    if (index.contains(remote->id) || pass.paired_remote_at_start.contains(remote->id)) continue;
    std::optional<std::string> local_parent = pass.link.local_root;
    if (remote->parent_id) {
      const auto parent = index.find(*remote->parent_id);
      // A parent that failed never entered the index, so its descendants fail too, each with its
      // own entry. For a folder that fails with one page inside, the tally gets two.
      if (parent == index.end()) {
        pass.tally.failures.push_back(
            SyncFailure{remote->id, remote->title, "Its place in the workspace could not be brought here."});
        continue;
      }
      local_parent = parent->second;
    }
    auto created = pull_new_record(sync, *remote, local_parent, pass.remote, index);
    if (!created) {
      pass.tally.failures.push_back(SyncFailure{remote->id, remote->title, created.error().message});
      continue;
    }
    // The pairing was written with the record itself.
    const std::string local_id = answer_text(*created, "id");
    pass.map[local_id] = SyncMapEntry{remote->id, answer_text(*created, "revision"), remote->revision};
    index[remote->id] = local_id;
    ++pass.tally.created_here;
  }
}

// A creation in the workspace that a stopped pass may or may not have made:
// the workspace record that no pairing names, under the wanted parent and
// with the record's content, is that creation and gets paired; without one,
// the record is created again. Parents are settled before their children.
std::expected<void, ApiError> settle_interrupted_creations(MemorySync& sync, PassState& pass) {
  // Copied out first, because the loop below erases from and adds to the map it would otherwise be
  // walking.
  std::vector<std::pair<std::string, SyncMapEntry>> pending;
  std::unordered_set<std::string> paired_remote;
  for (const auto& [local_id, entry] : pass.map) {
    if (is_pending_creation(entry)) {
      pending.emplace_back(local_id, entry);
    } else {
      paired_remote.insert(entry.remote_id);
    }
  }
  const auto depth_of = [&](const std::string& local_id) {
    const auto local = pass.local.find(local_id);
    return local == pass.local.end() ? std::uint64_t{0} : local->second.depth;
  };
  // Shallow records come first, so a pending folder has its partner in the map before a pending
  // child looks for it. A record no longer here counts as depth 0, and its order does not matter,
  // as it is only forgotten.
  std::stable_sort(pending.begin(), pending.end(),
                   [&](const auto& a, const auto& b) { return depth_of(a.first) < depth_of(b.first); });
  for (const auto& [local_id, entry] : pending) {
    // Taken out before the search, so that a record without a match is left unpaired and
    // send_local_records treats it as new.
    pass.map.erase(local_id);
    const WorkspaceRecord* made = nullptr;
    const auto local = pass.local.find(local_id);
    if (local != pass.local.end()) {
      std::optional<std::string> wanted_parent;
      bool placed = true;
      if (local->second.parent_id) {
        const auto parent = pass.map.find(*local->second.parent_id);
        // A parent without a partner means there is no place to look in, so nothing is matched.
        placed = parent != pass.map.end();
        if (placed) wanted_parent = parent->second.remote_id;
      }
      for (const auto& [remote_id, remote] : pass.remote) {
        if (!placed || made) break;
        if (!paired_remote.contains(remote_id) && remote.parent_id == wanted_parent &&
            same_content(local->second, remote)) {
          made = &remote;
        }
      }
    }
    if (!made) {
      TRY(forget_sync_mapping(*sync.store, local_id));
      continue;
    }
    // Keeps the local revision noted when the creation was marked, not the one the record has now.
    TRY(save_sync_mapping(*sync.store, local_id, made->id, entry.local_revision, made->revision));
    pass.map[local_id] = SyncMapEntry{made->id, entry.local_revision, made->revision};
    // Takes the record out of the search. Of two pending siblings with equal content and one copy
    // in the workspace, the first gets that copy and the second is created again.
    paired_remote.insert(made->id);
  }
  return {};
}

std::expected<void, ApiError> send_local_records(MemorySync& sync, PassState& pass, const Json& open_conflicts) {
  for (const WorkspaceRecord* local : in_sync_order(pass.local)) {
    // Skips what is paired, what was paired when the pass began, and what waits for the person to
    // settle a conflict.
    if (pass.map.contains(local->id) || pass.paired_local_at_start.contains(local->id) ||
        has_open_conflict(open_conflicts, local->id)) {
      continue;
    }
    // Records at the top of the local side go straight under the linked workspace folder.
    std::string remote_parent = pass.link.remote_root;
    if (local->parent_id) {
      const auto parent = pass.map.find(*local->parent_id);
      if (parent == pass.map.end()) {
        pass.tally.failures.push_back(SyncFailure{local->id, local->title, "Its folder or page is not in the workspace yet."});
        continue;
      }
      remote_parent = parent->second.remote_id;
    }
    // Kept when the creation fails: a request that got no answer may still
    // have made the record, which the next pass then finds.
    TRY(mark_creation_pending(*sync.store, local->id, local->revision));
    auto created = push_new_record(sync, *local, remote_parent, pass.local, pass.map);
    if (!created) {
      pass.tally.failures.push_back(SyncFailure{local->id, local->title, created.error().message});
      continue;
    }
    const std::string remote_id = answer_text(*created, "id");
    const std::string remote_revision = answer_text(*created, "revision");
    // If this write fails the pass ends with the pending mark already stored, so the next pass can
    // still look for the record just made.
    TRY(save_sync_mapping(*sync.store, local->id, remote_id, local->revision, remote_revision));
    pass.map[local->id] = SyncMapEntry{remote_id, local->revision, remote_revision};
    ++pass.tally.created_in_workspace;
  }
  return {};
}

Json summary(const SyncTally& tally, std::size_t open_conflicts) {
  Json failures = Json::array();
  for (const SyncFailure& failure : tally.failures) {
    failures.push_back(Json{{"id", failure.id}, {"title", failure.title}, {"reason", failure.reason}});
  }
  // Conflicts do not make a pass fail: with one conflict and no failure entries, ok is true.
  return Json{{"ok", tally.failures.empty()},
              {"at", now_timestamp()},
              {"pushed", tally.pushed},
              {"pulled", tally.pulled},
              {"createdInWorkspace", tally.created_in_workspace},
              {"createdHere", tally.created_here},
              {"trashedHere", tally.trashed_here},
              {"trashedInWorkspace", tally.trashed_in_workspace},
              {"conflicts", tally.conflicts},
              {"openConflicts", open_conflicts},
              {"failures", std::move(failures)}};
}

}  // namespace

std::expected<Json, ApiError> run_sync_pass(MemorySync& sync) {
  const auto link = TRY(load_sync_link(*sync.store));
  if (!link) return std::unexpected(api_error(409, "This computer is not connected to a workspace."));
  TRY(check_session(sync, *link));

  set_sync_progress(sync, "Reading the workspace…");
  PassState pass{*link, {}, {}, {}, {}, {}, {}};
  pass.remote = TRY(read_workspace_records(*sync.client, link->remote_root));
  set_sync_progress(sync, "Reading this computer…");
  pass.local = TRY(read_local_records(*sync.store, link->local_root));
  pass.map = TRY(load_sync_map(*sync.store));
  // Runs only when the table holds no pairing at all. A pending creation is an entry too, so one
  // left from a stopped pass is enough to skip this.
  if (pass.map.empty()) TRY(pair_shared_records(sync, pass.local, pass.remote, pass.map));
  const Json open_conflicts = TRY(load_open_conflicts(*sync.store));
  // Must come before the snapshot below. A pending creation dropped here would otherwise count as
  // paired at the start and not be sent in this pass.
  TRY(settle_interrupted_creations(sync, pass));

  set_sync_progress(sync, "Comparing records…");
  for (const auto& [local_id, entry] : pass.map) {
    pass.paired_local_at_start.insert(local_id);
    pass.paired_remote_at_start.insert(entry.remote_id);
  }
  TRY(reconcile_pairings(sync, PairingWork{pass.local, pass.remote, pass.map, open_conflicts, pass.tally}));

  set_sync_progress(sync, "Bringing workspace records here…");
  // Records created here now are not in pass.local, which was read earlier, so the upload below
  // does not send them back.
  bring_workspace_records_here(sync, pass);

  set_sync_progress(sync, "Uploading this computer's records…");
  TRY(send_local_records(sync, pass, open_conflicts));

  set_sync_progress(sync, "Linking…");
  // A failure in the links is reported under the id "links", and the copied records still count.
  if (auto linked = sync_manual_links(sync, pass.local, pass.map); !linked) {
    pass.tally.failures.push_back(SyncFailure{"links", "Links", linked.error().message});
  }
  // Read again because this pass may have opened conflicts. The number covers those left from
  // earlier passes as well, unlike the tally's own count.
  const Json still_open = TRY(load_open_conflicts(*sync.store));
  return summary(pass.tally, still_open.size());
}

}  // namespace elvast::memory
