#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/try.h"
#include "memory/sync/sync_pass.h"

namespace elvast::memory {
namespace {

// Neither side keeps the other's id once the pairings are gone, so a record
// and its copy are told by what they hold and where they sit: the place is
// the synced root or the workspace id of the parent, which for a local record
// is the partner of its own parent. A local record whose parent found no
// partner has no place the workspace knows, and is not matched.
std::optional<std::string> local_place(const WorkspaceRecord& local, const SyncMap& map) {
  if (!local.parent_id) return std::string("/");
  const auto parent = map.find(*local.parent_id);
  if (parent == map.end()) return std::nullopt;
  return "#" + parent->second.remote_id;
}

std::string remote_place(const WorkspaceRecord& remote) { return remote.parent_id ? "#" + *remote.parent_id : "/"; }

// Place, type and title; NUL cannot occur in the first two, so keys of
// different records cannot run together.
std::string partner_key(std::string_view place, const WorkspaceRecord& record) {
  std::string key(place);
  key.push_back('\0');
  key += record.type;
  key.push_back('\0');
  key += record.title;
  return key;
}

// A file record's copy holds the same bytes: their content objects say
// nothing of the file.
bool same_file(const WorkspaceRecord& local, const WorkspaceRecord& remote) {
  if (!is_file_record_type(local.type)) return true;
  const auto digest = blob_text(local, "sha256");
  return digest && digest == blob_text(remote, "sha256");
}

using Level = std::vector<const WorkspaceRecord*>;

// The records depth by depth, each level in the pass's order.
std::vector<Level> levels_of(const WorkspaceRecords& records) {
  std::vector<Level> levels;
  for (const auto& [id, record] : records) {
    if (levels.size() <= record.depth) levels.resize(record.depth + 1);
    levels[record.depth].push_back(&record);
  }
  for (Level& level : levels) std::ranges::stable_sort(level, [](auto* a, auto* b) { return syncs_before(*a, *b); });
  return levels;
}

struct Partners {
  const WorkspaceRecord* local;
  const WorkspaceRecord* remote;
};

class PartnerSearch {
 public:
  PartnerSearch(const WorkspaceRecords& local, const WorkspaceRecords& remote, SyncMap& map)
      : local_levels_(levels_of(local)), remote_levels_(levels_of(remote)), map_(map) {}

  // Parents are matched a level before their children, whose places then
  // name the parents' partners.
  std::vector<Partners> run() {
    for (std::size_t depth = 0; depth < local_levels_.size() && depth < remote_levels_.size(); ++depth) {
      match_level(local_levels_[depth], remote_levels_[depth]);
    }
    return std::move(found_);
  }

 private:
  // Only a copy is a partner. A record that differs from its namesake may
  // be the same one changed while the two sides were apart, or another one
  // under the same title ("Untitled note" on two computers): put to the
  // person as one, either text would be written over the other, so both are
  // kept as records of their own on both sides.
  void match_level(const Level& locals, const Level& remotes) {
    std::unordered_map<std::string, Level> there;
    for (const WorkspaceRecord* remote : remotes) there[partner_key(remote_place(*remote), *remote)].push_back(remote);
    for (const WorkspaceRecord* local : locals) {
      const auto place = local_place(*local, map_);
      if (!place) continue;
      const auto candidates = there.find(partner_key(*place, *local));
      if (candidates == there.end()) continue;
      for (const WorkspaceRecord* remote : candidates->second) {
        if (!taken_.contains(remote->id) && same_content(*local, *remote) && same_file(*local, *remote)) {
          pair(local, remote);
          break;
        }
      }
    }
  }

  void pair(const WorkspaceRecord* local, const WorkspaceRecord* remote) {
    taken_.insert(remote->id);
    map_[local->id] = SyncMapEntry{remote->id, local->revision, remote->revision};
    found_.push_back(Partners{local, remote});
  }

  std::vector<Level> local_levels_;
  std::vector<Level> remote_levels_;
  SyncMap& map_;
  std::unordered_set<std::string> taken_;
  std::vector<Partners> found_;
};

}  // namespace

std::expected<void, ApiError> pair_shared_records(MemorySync& sync, const WorkspaceRecords& local,
                                                  const WorkspaceRecords& remote, SyncMap& map) {
  const std::vector<Partners> partners = PartnerSearch(local, remote, map).run();
  // One transaction: pairs are looked for only while none is kept, so a
  // pass stopped halfway would leave the rest to be copied a second time.
  return sync.store->write([&](DbConnection& connection) -> std::expected<void, ApiError> {
    for (const Partners& found : partners) {
      TRY(write_sync_mapping(connection, found.local->id, found.remote->id, found.local->revision,
                             found.remote->revision));
    }
    return {};
  });
}

}  // namespace elvast::memory
