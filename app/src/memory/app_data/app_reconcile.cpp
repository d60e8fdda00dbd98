/*
 * Merges a copied branch back into its parent by deciding each record key from three versions: the
 * copy's, its baseline's and the parent's. reconcile_app_branches reads both branches, compare
 * calls decide for each key and builds the merged map from the parent's records, and an apply
 * stores that map in both branches. Preview and apply take the same path and differ in the
 * revision test and the final writes. It all runs in one store.write call, so the revisions tested
 * are the ones written over.
 */
#include "memory/app_data/app_reconcile.h"

#include <set>

#include "core/try.h"
#include "core/uuid.h"
#include "db/db_connection.h"
#include "memory/app_data/app_branches.h"
#include "memory/store/memory_schema.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {
namespace {

// Null stands for an absent record, which is how deletions reach decide. The pointer leads into
// the given map, which must outlive it.
const Json* record_of(const Json::object_t& records, const std::string& key) {
  const auto found = records.find(key);
  return found == records.end() ? nullptr : &found->second;
}

bool same_record(const Json* a, const Json* b) {
  if (!a || !b) return a == b;
  return same_json_value(*a, *b);
}

Json or_null(const Json* record) { return record ? *record : Json(); }

enum class Outcome { nothing, added, modified, deleted, conflict };

// The three-way decision for one key: S the source's record, B the
// baseline's, T the target's.
Outcome decide(const Json* s, const Json* b, const Json* t) {
  if (!s) {
    // With no source record, a missing baseline means the target alone added the key, and a
    // missing target means both sides deleted it.
    if (!b || !t) return Outcome::nothing;
    return same_record(t, b) ? Outcome::deleted : Outcome::conflict;
  }
  // A source equal to its baseline changed nothing, so whatever the target did stands, a deletion
  // included.
  if (b && same_record(s, b)) return Outcome::nothing;
  if (b && !t) return Outcome::conflict;
  if (!b && !t) return Outcome::added;
  if (same_record(s, t)) return Outcome::nothing;
  if (!b) return Outcome::conflict;
  // The source differs from both here. With baseline 1 and source 2, a target still at 1 is
  // modified, and a target at 3 is a conflict.
  return same_record(t, b) ? Outcome::modified : Outcome::conflict;
}

// What taking the source's side of a conflict does to the target.
Outcome source_side(const Json* s, const Json* t) {
  if (!s) return Outcome::deleted;
  return t ? Outcome::modified : Outcome::added;
}

const char* status_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::added: return "added";
    case Outcome::modified: return "modified";
    // Stands for deleted alone: compare skips nothing, and has turned a resolved conflict into
    // another outcome, before it asks for the text.
    default: return "deleted";
  }
}

struct Comparison {
  Json::object_t merged;
  Json changes = Json::array();
  Json conflicts = Json::array();
};

std::expected<Comparison, ApiError> compare(const Branch& source, const Branch& target,
                                            const std::map<std::string, std::string>& resolutions) {
  std::set<std::string> keys;
  for (const auto* map : {&target.records, &source.baseline, &source.records}) {
    for (const auto& [key, _] : *map) keys.insert(key);
  }
  // Starting from the target's records, keys with no outcome and conflicts settled for the target
  // need no work. It is a copy, so erasing from it does not disturb the pointer t.
  Comparison result{target.records, Json::array(), Json::array()};
  std::set<std::string> conflict_keys;
  for (const std::string& key : keys) {
    const Json* s = record_of(source.records, key);
    const Json* b = record_of(source.baseline, key);
    const Json* t = record_of(target.records, key);
    Outcome outcome = decide(s, b, t);
    if (outcome == Outcome::conflict) {
      conflict_keys.insert(key);
      const auto chosen = resolutions.find(key);
      if (chosen == resolutions.end()) {
        result.conflicts.push_back(Json{{"base", or_null(b)}, {"id", key}, {"source", or_null(s)}, {"target", or_null(t)}});
        continue;
      }
      if (chosen->second != "source" && chosen->second != "target") {
        return std::unexpected(api_error(400, "Resolve a conflict with source or target."));
      }
      if (chosen->second == "target") continue;
      outcome = source_side(s, t);
    }
    if (outcome == Outcome::nothing) continue;
    result.changes.push_back(Json{{"id", key}, {"status", status_text(outcome)}});
    if (outcome == Outcome::deleted) {
      result.merged.erase(key);
    } else {
      // s is not null here, since added and modified arise only where the source has the record.
      result.merged[key] = *s;
    }
  }
  // A choice for a key that is not in conflict is an error in a preview too, instead of being
  // dropped silently.
  for (const auto& [key, _] : resolutions) {
    if (!conflict_keys.contains(key)) {
      return std::unexpected(api_error(400, "Only resolve conflicts in the current preview."));
    }
  }
  return result;
}

}  // namespace

bool same_json_value(const Json& a, const Json& b) {
  const bool a_integer = a.is_number_integer();
  const bool b_integer = b.is_number_integer();
  if (a.is_number() && b.is_number()) {
    // The library's own == would convert the integer to a double and call 1 and 1.0 equal.
    if (a_integer != b_integer) return false;
    if (!a_integer) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // The same integer can be held as two types: 1 made from an int is signed, 1 read from text is
    // unsigned. A negative value must be ruled out before the cast, or -1 would equal
    // 18,446,744,073,709,551,615.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& unsigned_one = a.is_number_unsigned() ? a : b;
      const Json& signed_one = a.is_number_unsigned() ? b : a;
      return signed_one.get<std::int64_t>() >= 0 &&
             static_cast<std::uint64_t>(signed_one.get<std::int64_t>()) == unsigned_one.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto item = a.begin(); item != a.end(); ++item) {
      const auto other = b.find(item.key());
      if (other == b.end() || !same_json_value(item.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::expected<Json, ApiError> reconcile_app_branches(MemoryStore& store, const ReconcileRequest& request) {
  const std::string account = store.account_id();
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    TRY(create_app_branches_table(connection));
    Branch source = TRY(read_app_branch(connection, account, request.project_id, request.source_id));
    Branch target = TRY(read_app_branch(connection, account, request.project_id, request.target_id));
    if (source.parent_branch_id != target.id) {
      return std::unexpected(
          api_error(400, "Integrate a variation only into the data branch it was copied from."));
    }
    // The person chose on the records they saw; a write since then voids the choices.
    if (request.apply && (request.source_revision != source.revision || request.target_revision != target.revision)) {
      return std::unexpected(api_error(409, "Data changed after review. Preview reconciliation again."));
    }
    Comparison comparison = TRY(compare(source, target, request.resolutions));
    const bool can_apply = comparison.conflicts.empty();
    // An apply with open conflicts is no error: it writes nothing and answers with applied false
    // and the conflicts.
    const bool applied = request.apply && can_apply;
    if (applied) {
      // Two maps within the limits can merge into one beyond them: 1,000 records from the source
      // and 1 of the target's own make 1,001.
      TRY(check_app_records(comparison.merged));
      target.records = comparison.merged;
      target.revision = new_uuid_string();
      source.records = comparison.merged;
      // The move comes last, after both copies are taken. With the merged map as baseline all
      // three versions are equal, so a second run with no write in between finds no changes.
      source.baseline = std::move(comparison.merged);
      source.revision = new_uuid_string();
      TRY(store_app_branch(connection, account, target, false));
      TRY(store_app_branch(connection, account, source, false));
    }
    return Json{{"applied", applied},
                {"canApply", can_apply},
                {"changes", std::move(comparison.changes)},
                {"conflicts", std::move(comparison.conflicts)},
                {"sourceBranchId", source.id},
                {"sourceRevision", source.revision},
                {"targetBranchId", target.id},
                {"targetRevision", target.revision}};
  });
}

}  // namespace elvast::memory
