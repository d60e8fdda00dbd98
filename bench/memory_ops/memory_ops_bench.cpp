// The Memory operations a person does all day, each beside the raw SQL it
// wraps, on generated accounts of 1,000 and 100,000 records; searches also
// on 190,000, near the 200,000 one account may hold (which rules out an
// account of a million) with room for the records the benchmarks write. The
// program's side is the public operation as the Memory
// API calls it; the baseline is the same work written straight in SQL on the
// same connection: the rows an answer needs read, the rows a write changes
// written, in one transaction for writes, each statement the operation runs
// for its answer and its checks in the baseline too. Times are the CPU time
// of the measuring thread, which a loaded machine disturbs less than the
// wall clock; a write's wait for the disk is the same on both sides.
//
//   elvast_bench_memory_ops [--sizes=1000,100000] [--search-sizes=…] [google-benchmark flags]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "figures/figure_table.h"
#include "figures/raw_sql.h"
#include "memory/links/traversal.h"
#include "memory/reads/record_read.h"
#include "memory/records/record_create.h"
#include "memory/records/record_move.h"
#include "memory/records/record_update.h"
#include "memory/search/record_query.h"
#include "memory/search/record_search.h"
#include "memory_ops/generated_account.h"

namespace elvast::bench {
namespace {

using memory::Actor;

std::map<std::int64_t, std::unique_ptr<BenchAccount>>& accounts() {
  static std::map<std::int64_t, std::unique_ptr<BenchAccount>> opened;
  return opened;
}

BenchAccount& account(std::int64_t records) {
  auto& slot = accounts()[records];
  if (!slot) slot = open_bench_account(records);
  return *slot;
}

template <class Result>
void check(benchmark::State& state, const Result& result) {
  if (!result) state.SkipWithError(result.error().message.c_str());
  benchmark::DoNotOptimize(result);
}

constexpr const char* kBlockTypes =
    "('paragraph','heading','bullet','numbered','checklist','quote','code','divider','embed','query')";
const std::string kEventData =
    R"({"blobId":null,"body":"","contentBy":"person","data":{},"deletedAt":null,"parentId":null,"position":"i",)"
    R"("props":{},"provenance":{"body":true,"data":true,"placement":true,"title":true},"tags":[],"title":"","type":"note"})";
constexpr const char* kNow = "2026-12-15T00:00:00.000Z";

// ---- writes -------------------------------------------------------------

void ours_create(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  std::int64_t n = 0;
  for (auto _ : state) {
    check(state, memory::create_record(*bench.store,
                                       {{"type", "note"},
                                        {"title", fmt::format("Benchmark note {}", ++n)},
                                        {"body", "written by the benchmark of the write path"},
                                        {"parentId", bench.samples.writes}},
                                       Actor{}));
  }
}

// The statements every write of one record runs beside its own: the room
// check, the newest event of the record (its provenance), the row's tag and
// full-text rows rebuilt, its derived links cleared, the event, the records
// that mention its title, and the row read back for the answer.
struct RecordWriteSql {
  explicit RecordWriteSql(sqlite3* db)
      : begin(db, "BEGIN IMMEDIATE"),
        commit(db, "COMMIT"),
        quota(db, "SELECT coalesce(max(seq),0) FROM memory_records"),
        provenance(db,
                   "SELECT data FROM memory_events INDEXED BY memory_events_record WHERE account_id=?2 AND "
                   "record_id=?1 AND kind LIKE 'record.%' ORDER BY seq DESC LIMIT 1"),
        seq(db, "SELECT seq FROM memory_records WHERE id=?"),
        untag(db, "DELETE FROM memory_tags WHERE record_id=?"),
        tag(db, "INSERT INTO memory_tags VALUES (?,?)"),
        unindex(db, "DELETE FROM memory_search WHERE rowid=(SELECT seq FROM memory_records WHERE id=?)"),
        index(db,
              "INSERT INTO memory_search(rowid,title,body,tags) SELECT seq,title,body,?2 FROM memory_records "
              "WHERE id=?1"),
        unlink(db, "DELETE FROM memory_edges WHERE source_id=? AND origin='derived'"),
        event(db,
              "INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,base_revision,data,created_at) "
              "VALUES(?,?,?,?,'{\"kind\":\"person\"}',?,?,?,?)"),
        mentions(db,
                 "SELECT r.* FROM memory_search CROSS JOIN memory_records r ON r.seq=memory_search.rowid WHERE "
                 "memory_search MATCH ?1 AND r.account_id=?2 AND r.deleted_at IS NULL LIMIT 50"),
        row(db, "SELECT * FROM memory_records WHERE id=? AND account_id=?") {}

  // The tag and full-text rows rebuilt from the row just written.
  void reindex(const std::string& id, const std::vector<std::string>& tags) {
    seq.run({id});
    untag.run({id});
    for (const auto& name : tags) tag.run({id, name});
    unindex.run({id});
    index.run({id, tags.empty() ? std::string() : tags.front()});
  }

  void log(const std::string& id, const std::string& account, const std::string& kind, const std::string& revision,
           const RawValue& base) {
    event.run({new_uuid_string(), account, id, kind, revision, base, kEventData, kNow});
  }

  // A write of the text: the derived links rebuilt, the change logged and
  // the records mentioning the new title found.
  void relink_and_log(const std::string& id, const std::string& account, const std::string& kind,
                      const std::string& revision, const RawValue& base, const std::string& title) {
    unlink.run({id});
    log(id, account, kind, revision, base);
    mentions.run({"body:\"" + title + "\"", account});
  }

  RawStatement begin, commit, quota, provenance, seq, untag, tag, unindex, index, unlink, event, mentions, row;
};

void baseline_create(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  sqlite3* db = held.connection().handle();
  const std::string& account_id = bench.store->account_id();
  RecordWriteSql write(db);
  RawStatement depth(db,
                     "WITH RECURSIVE up(id,d) AS (SELECT parent_id,1 FROM memory_records WHERE id=?1 UNION ALL "
                     "SELECT r.parent_id,d+1 FROM memory_records r JOIN up ON r.id=up.id WHERE up.id IS NOT NULL AND "
                     "d<33) SELECT count(*) FROM up WHERE id IS NOT NULL");
  RawStatement last(db,
                    "SELECT max(position) FROM memory_records WHERE account_id=? AND parent_id IS ? AND id IS NOT ?");
  RawStatement insert(db,
                      "INSERT INTO memory_records(id,account_id,type,title,body,parent_id,position,revision,"
                      "created_at,updated_at,created_by,updated_by) VALUES(?,?,'note',?,?,?,?,?,?,?,'person','person')");
  RawStatement tree(db, fmt::format("WITH RECURSIVE tree(id,type,d) AS (SELECT id,type,0 FROM memory_records WHERE "
                                    "id=?1 UNION ALL SELECT r.id,r.type,t.d+1 FROM memory_records r JOIN tree t ON "
                                    "r.parent_id=t.id WHERE t.d<40 AND (t.d=0 OR t.type IN {}) AND r.deleted_at IS "
                                    "NULL) SELECT r.* FROM tree CROSS JOIN memory_records r ON r.id=tree.id",
                                    kBlockTypes));
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string id = new_uuid_string(), revision = new_uuid_string();
    const std::string title = fmt::format("Baseline note {}", ++n), body = "written by the baseline";
    write.begin.run();
    write.quota.run();
    write.row.run({bench.samples.writes, account_id});
    depth.run({bench.samples.writes});
    const std::string position = last.first_text({account_id, bench.samples.writes, id}) + "i";
    write.provenance.run({id, account_id});
    insert.run({id, account_id, title, body, bench.samples.writes, position, revision, kNow, kNow});
    write.reindex(id, {});
    write.relink_and_log(id, account_id, "record.created", revision, nullptr, title);
    write.quota.run();
    write.row.run({bench.samples.writes, account_id});
    write.row.run({id, account_id});
    tree.run({id});
    write.commit.run();
  }
}

void ours_update(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto note = memory::get_record(*bench.store, bench.samples.note);
  std::string revision = (*note)["revision"].get<std::string>();
  std::int64_t n = 0;
  for (auto _ : state) {
    auto updated = memory::update_record(*bench.store, bench.samples.note,
                                         {{"title", fmt::format("Renamed note {}", ++n)}}, revision, Actor{});
    check(state, updated);
    if (updated) revision = (*updated)["revision"].get<std::string>();
  }
}

void baseline_update(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  sqlite3* db = held.connection().handle();
  const std::string& account_id = bench.store->account_id();
  RecordWriteSql write(db);
  RawStatement update(db, "UPDATE memory_records SET title=?,revision=?,updated_at=?,updated_by='person' WHERE id=?");
  const std::string& id = bench.samples.note;
  std::string revision = RawStatement(db, "SELECT revision FROM memory_records WHERE id=?").first_text({id});
  // A generated note carries one tag.
  const std::vector<std::string> tags = {
      RawStatement(db, "SELECT value FROM json_each((SELECT tags FROM memory_records WHERE id=?))").first_text({id})};
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string base = revision, title = fmt::format("Renamed by the baseline {}", ++n);
    revision = new_uuid_string();
    write.begin.run();
    write.row.run({id, account_id});
    write.provenance.run({id, account_id});
    update.run({title, revision, kNow, id});
    write.reindex(id, tags);
    write.relink_and_log(id, account_id, "record.updated", revision, base, title);
    write.row.run({id, account_id});
    write.commit.run();
  }
}

void ours_move(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto made = memory::create_record(*bench.store, {{"type", "note"}, {"title", "Moving note"},
                                                   {"parentId", bench.samples.writes}}, Actor{});
  const std::string id = (*made)["id"].get<std::string>();
  std::string revision = (*made)["revision"].get<std::string>();
  bool there = false;
  for (auto _ : state) {
    there = !there;
    auto moved = memory::move_record(*bench.store, id,
                                     {{"parentId", there ? bench.samples.move_to : bench.samples.writes}}, revision,
                                     Actor{});
    check(state, moved);
    if (moved) revision = (*moved)["revision"].get<std::string>();
  }
}

void baseline_move(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto made = memory::create_record(*bench.store, {{"type", "note"}, {"title", "Baseline moving note"},
                                                   {"parentId", bench.samples.writes}}, Actor{});
  const std::string id = (*made)["id"].get<std::string>();
  std::string revision = (*made)["revision"].get<std::string>();
  auto held = bench.store->lock();
  sqlite3* db = held.connection().handle();
  const std::string& account_id = bench.store->account_id();
  RecordWriteSql write(db);
  // The new parent's ancestors (a record never moves inside itself), the
  // height of what moves and the depth it lands at.
  RawStatement ancestors(db,
                         "WITH RECURSIVE up(id,d) AS (SELECT parent_id,1 FROM memory_records WHERE id=?1 UNION ALL "
                         "SELECT r.parent_id,d+1 FROM memory_records r JOIN up ON r.id=up.id WHERE up.id IS NOT NULL "
                         "AND d<33) SELECT r.* FROM up JOIN memory_records r ON r.id=up.id");
  RawStatement height(db,
                      "WITH RECURSIVE sub(id,d) AS (SELECT ?,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN "
                      "sub ON r.parent_id=sub.id WHERE d<40) SELECT coalesce(max(d),0) FROM sub");
  RawStatement last(db,
                    "SELECT max(position) FROM memory_records WHERE account_id=? AND parent_id IS ? AND id IS NOT ?");
  RawStatement update(db,
                      "UPDATE memory_records SET parent_id=?,position=?,revision=?,updated_at=?,updated_by='person' "
                      "WHERE id=?");
  bool there = false;
  for (auto _ : state) {
    there = !there;
    const std::string& parent = there ? bench.samples.move_to : bench.samples.writes;
    const std::string base = revision;
    revision = new_uuid_string();
    write.begin.run();
    write.row.run({id, account_id});
    write.row.run({parent, account_id});
    ancestors.run({parent});
    height.run({id});
    const std::string position = last.first_text({account_id, parent, id}) + "i";
    write.provenance.run({id, account_id});
    // A move changes no text: the tag and full-text rows stay as they are.
    update.run({parent, position, revision, kNow, id});
    write.log(id, account_id, "record.moved", revision, base);
    // The answer is the row read first with the changes above: nothing is read back.
    write.commit.run();
  }
}

// ---- reads --------------------------------------------------------------

// What a record's answer needs: the row and its tree, its ancestors, the
// links leaving it and its blocks both ways with the record at the far end
// (and the record holding that one when it is a block), its origin and the
// property schema of its place.
struct RecordReadSql {
  static std::string links_sql(const char* near, const char* far) {
    return fmt::format(
        "WITH RECURSIVE sub(id,d) AS (SELECT ?1,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN sub ON "
        "r.parent_id=sub.id WHERE d<40 AND r.type IN {0} AND r.deleted_at IS NULL) "
        "SELECT e.*,o.id,o.title,o.type,CASE WHEN o.type IN {0} THEN substr(o.body,1,160) END,h.id,h.title,h.type "
        "FROM sub CROSS JOIN memory_edges e ON e.{1}=sub.id JOIN memory_records o ON o.id=e.{2} AND "
        "o.account_id=?2 AND o.deleted_at IS NULL LEFT JOIN memory_records h ON o.type IN {0} AND h.id=o.parent_id "
        "WHERE e.{2} NOT IN (SELECT id FROM sub) ORDER BY e.created_at LIMIT 500",
        kBlockTypes, near, far);
  }

  explicit RecordReadSql(sqlite3* db)
      : row(db, "SELECT * FROM memory_records WHERE id=? AND account_id=?"),
        tree(db, fmt::format("WITH RECURSIVE tree(id,type,d) AS (SELECT id,type,0 FROM memory_records WHERE id=?1 "
                             "UNION ALL SELECT r.id,r.type,t.d+1 FROM memory_records r JOIN tree t ON "
                             "r.parent_id=t.id WHERE t.d<40 AND (t.d=0 OR t.type IN {}) AND r.deleted_at IS NULL) "
                             "SELECT r.* FROM tree CROSS JOIN memory_records r ON r.id=tree.id LIMIT 5001",
                             kBlockTypes)),
        path(db,
             "WITH RECURSIVE up(id,d) AS (SELECT parent_id,1 FROM memory_records WHERE id=?1 UNION ALL "
             "SELECT r.parent_id,d+1 FROM memory_records r JOIN up ON r.id=up.id WHERE up.id IS NOT NULL AND d<40) "
             "SELECT r.id,r.type,r.title FROM up JOIN memory_records r ON r.id=up.id ORDER BY d DESC"),
        outgoing(db, links_sql("source_id", "target_id")),
        incoming(db, links_sql("target_id", "source_id")),
        origin(db, "SELECT * FROM memory_origins WHERE record_id=? AND account_id=?"),
        schema(db,
               "SELECT document,revision FROM memory_property_schemas WHERE account_id=?2 AND scope="
               "coalesce((SELECT parent_id FROM memory_records WHERE id=?1),'home')") {}

  void run(const std::string& id, const std::string& account_id) {
    row.run({id, account_id});
    tree.run({id});
    path.run({id});
    outgoing.run({id, account_id});
    incoming.run({id, account_id});
    origin.run({id, account_id});
    schema.run({id, account_id});
  }

  RawStatement row, tree, path, outgoing, incoming, origin, schema;
};

void ours_read(benchmark::State& state, std::int64_t size, bool page) {
  auto& bench = account(size);
  const std::string& id = page ? bench.samples.page : bench.samples.note;
  for (auto _ : state) check(state, memory::get_record(*bench.store, id));
}

void baseline_read(benchmark::State& state, std::int64_t size, bool page) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  RecordReadSql read(held.connection().handle());
  const std::string& id = page ? bench.samples.page : bench.samples.note;
  for (auto _ : state) read.run(id, bench.store->account_id());
}

void ours_list(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  memory::RecordQuery query;
  query.scope = bench.samples.folder;
  for (auto _ : state) check(state, memory::list_records(*bench.store, query));
}

void baseline_list(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  sqlite3* db = held.connection().handle();
  RecordReadSql scope(db);
  // The page of summaries in one statement: the page of records first, then
  // each with its link counts and, when it has no text of its own, its
  // first three blocks for the excerpt.
  RawStatement children(
      db, fmt::format("SELECT r.*,(SELECT count(*) FROM memory_edges WHERE source_id=r.id),(SELECT count(*) FROM "
                      "memory_edges WHERE target_id=r.id),CASE WHEN r.body='' THEN (SELECT group_concat(body,' ') "
                      "FROM (SELECT b.body FROM memory_records b WHERE b.parent_id=r.id AND b.deleted_at IS NULL AND "
                      "b.type IN {0} ORDER BY b.position LIMIT 3)) END FROM (SELECT * FROM memory_records INDEXED BY "
                      "memory_records_parent WHERE account_id=?2 AND deleted_at IS NULL AND parent_id=?1 AND "
                      "type NOT IN {0} ORDER BY updated_at DESC,seq LIMIT 101) r",
                      kBlockTypes));
  for (auto _ : state) {
    scope.row.run({bench.samples.folder, bench.store->account_id()});
    scope.path.run({bench.samples.folder});
    children.run({bench.samples.folder, bench.store->account_id()});
  }
}

void ours_search(benchmark::State& state, std::int64_t size, const char* text) {
  auto& bench = account(size);
  for (auto _ : state) check(state, memory::search_records(*bench.store, text, "", "", 20));
}

void baseline_search(benchmark::State& state, std::int64_t size, const char* text) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  // What an answer shows of each hit, and the page holding a block hit.
  RawStatement search(held.connection().handle(),
                      fmt::format("SELECT r.id,r.type,r.title,r.updated_at,r.parent_id,snippet(memory_search,-1,'[',"
                                  "']','\u2026',12),h.id,h.type,h.title FROM memory_search JOIN memory_records r ON "
                                  "r.seq=memory_search.rowid LEFT JOIN memory_records h ON r.type IN {} AND "
                                  "h.id=r.parent_id AND h.account_id=r.account_id WHERE memory_search MATCH ?1 AND "
                                  "r.account_id=?2 AND r.deleted_at IS NULL ORDER BY bm25(memory_search) LIMIT 20",
                                  kBlockTypes));
  const std::string match = memory::fts_prefix_query({text});
  for (auto _ : state) search.run({match, bench.store->account_id()});
}

void ours_walk(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  for (auto _ : state) check(state, memory::traverse_records(*bench.store, bench.samples.note, 2, "out", {}, 300, false));
}

void baseline_walk(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  // Two steps out: from the start and its blocks to live records, then from
  // those and their blocks; the links of both steps and the records reached.
  const std::string steps = fmt::format(
      "WITH RECURSIVE s0(id,d) AS (SELECT ?1,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN s0 ON "
      "r.parent_id=s0.id WHERE d<40 AND r.type IN {0}), "
      "l1 AS (SELECT e.id,e.type,e.origin,?1 AS source,e.target_id AS target FROM s0 CROSS JOIN memory_edges e ON "
      "e.source_id=s0.id JOIN memory_records t ON t.id=e.target_id AND t.account_id=?2 AND t.deleted_at IS NULL AND "
      "t.type NOT IN {0} WHERE e.target_id!=?1), "
      "s1(root,id,d) AS (SELECT target,target,0 FROM l1 UNION ALL SELECT s1.root,r.id,d+1 FROM memory_records r "
      "JOIN s1 ON r.parent_id=s1.id WHERE d<40 AND r.type IN {0}), "
      "l2 AS (SELECT e.id,e.type,e.origin,s1.root AS source,e.target_id AS target FROM s1 CROSS JOIN memory_edges e "
      "ON e.source_id=s1.id JOIN memory_records t ON t.id=e.target_id AND t.account_id=?2 AND t.deleted_at IS NULL "
      "AND t.type NOT IN {0} WHERE e.target_id!=s1.root) ",
      kBlockTypes);
  RawStatement nodes(held.connection().handle(),
                     steps +
                         "SELECT r.id,r.type,r.title,r.updated_at,min(w.d) FROM (SELECT ?1 AS id,0 AS d UNION ALL "
                         "SELECT target,1 FROM l1 UNION ALL SELECT target,2 FROM l2) w JOIN memory_records r ON "
                         "r.id=w.id GROUP BY r.id ORDER BY min(w.d) LIMIT 300");
  RawStatement edges(held.connection().handle(), steps + "SELECT * FROM l1 UNION SELECT * FROM l2");
  for (auto _ : state) {
    nodes.run({bench.samples.note, bench.store->account_id()});
    edges.run({bench.samples.note, bench.store->account_id()});
  }
}

// ---- registration -------------------------------------------------------

std::vector<std::int64_t> sizes_from(int argc, char** argv, const char* flag, std::vector<std::int64_t> fallback) {
  const std::string prefix = fmt::format("--{}=", flag);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
    std::vector<std::int64_t> sizes;
    for (const char* at = argv[i] + prefix.size(); *at;) {
      char* end = nullptr;
      sizes.push_back(std::strtoll(at, &end, 10));
      at = *end == ',' ? end + 1 : end;
      if (end == at && *at) break;
    }
    return sizes;
  }
  return fallback;
}

// The writes wait on the disk's sync, which wanders from one moment to the
// next, so every operation runs in short rounds beside its baseline.
template <class Ours, class Baseline>
void add(const std::string& operation, std::int64_t size, Ours ours, Baseline baseline) {
  register_rounds(operation, std::to_string(size), [=](benchmark::State& state) { ours(state, size); },
                  [=](benchmark::State& state) { baseline(state, size); });
}

void register_all(int argc, char** argv) {
  for (std::int64_t size : sizes_from(argc, argv, "sizes", {1000, 100000})) {
    add("create a record", size, ours_create, baseline_create);
    add("update a record", size, ours_update, baseline_update);
    add("read a record", size, [](auto& s, auto n) { ours_read(s, n, false); },
        [](auto& s, auto n) { baseline_read(s, n, false); });
    add("read a page's tree", size, [](auto& s, auto n) { ours_read(s, n, true); },
        [](auto& s, auto n) { baseline_read(s, n, true); });
    add("list a folder", size, ours_list, baseline_list);
    add("move a record", size, ours_move, baseline_move);
    add("walk links two steps", size, ours_walk, baseline_walk);
  }
  for (std::int64_t size : sizes_from(argc, argv, "search-sizes", {1000, 100000, 190000})) {
    add("search a whole word", size, [](auto& s, auto n) { ours_search(s, n, "quarterly"); },
        [](auto& s, auto n) { baseline_search(s, n, "quarterly"); });
    add("search a two-letter prefix", size, [](auto& s, auto n) { ours_search(s, n, "bu"); },
        [](auto& s, auto n) { baseline_search(s, n, "bu"); });
  }
}

}  // namespace
}  // namespace elvast::bench

int main(int argc, char** argv) {
  elvast::bench::register_all(argc, argv);
  // Our own flags are not Google Benchmark's: drop them before it reads the rest.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && (std::strncmp(argv[i], "--sizes=", 8) == 0 || std::strncmp(argv[i], "--search-sizes=", 15) == 0)) {
      continue;
    }
    rest.push_back(argv[i]);
  }
  int count = static_cast<int>(rest.size());
  // What an operation may cost beside the raw SQL it wraps.
  return elvast::bench::run_figures(count, rest.data(), {.goal = "≤ 1.2"});
}
