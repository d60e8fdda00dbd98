// The Memory operations a person does all day, each beside the raw SQL it
// wraps, on generated accounts of 1,000 and 100,000 records (searches also
// on 1,000,000). The program's side is the public operation as the Memory
// API calls it; the baseline is the same work written straight in SQL on the
// same connection: the rows an answer needs read, the rows a write changes
// written, in one transaction for writes.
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

void baseline_create(benchmark::State& state, std::int64_t size) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  sqlite3* db = held.connection().handle();
  RawStatement begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT");
  RawStatement last(db, "SELECT max(position) FROM memory_records WHERE parent_id=?");
  RawStatement insert(db,
                      "INSERT INTO memory_records(id,account_id,type,title,body,parent_id,position,revision,"
                      "created_at,updated_at,created_by,updated_by) VALUES(?,?,'note',?,?,?,?,?,?,?,'person','person')");
  RawStatement search(db, "INSERT INTO memory_search(rowid,title,body,tags) VALUES(last_insert_rowid(),?,?,'')");
  RawStatement event(db,
                     "INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,data,created_at) "
                     "VALUES(?,?,?,'record.created','{\"kind\":\"person\"}',?,?,?)");
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string id = new_uuid_string(), revision = new_uuid_string();
    const std::string title = fmt::format("Baseline note {}", ++n), body = "written by the baseline";
    begin.run();
    const std::string position = last.first_text({bench.samples.writes}) + "i";
    insert.run({id, bench.store->account_id(), title, body, bench.samples.writes, position, revision, kNow, kNow});
    search.run({title, body});
    event.run({new_uuid_string(), bench.store->account_id(), id, revision, kEventData, kNow});
    commit.run();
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
  RawStatement begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT");
  RawStatement read(db, "SELECT seq,revision,body,tags FROM memory_records WHERE id=? AND account_id=?");
  RawStatement update(db, "UPDATE memory_records SET title=?,revision=?,updated_at=? WHERE id=?");
  RawStatement unindex(db, "DELETE FROM memory_search WHERE rowid=(SELECT seq FROM memory_records WHERE id=?)");
  RawStatement index(db,
                     "INSERT INTO memory_search(rowid,title,body,tags) SELECT seq,title,body,'' FROM memory_records "
                     "WHERE id=?");
  RawStatement event(db,
                     "INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,data,created_at) "
                     "VALUES(?,?,?,'record.updated','{\"kind\":\"person\"}',?,?,?)");
  const std::string& id = bench.samples.note;
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string revision = new_uuid_string();
    begin.run();
    read.run({id, bench.store->account_id()});
    unindex.run({id});
    update.run({fmt::format("Renamed by the baseline {}", ++n), revision, kNow, id});
    index.run({id});
    event.run({new_uuid_string(), bench.store->account_id(), id, revision, kEventData, kNow});
    commit.run();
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
  auto held = bench.store->lock();
  sqlite3* db = held.connection().handle();
  RawStatement begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT");
  RawStatement read(db, "SELECT seq,revision,parent_id,position FROM memory_records WHERE id=? AND account_id=?");
  RawStatement last(db, "SELECT max(position) FROM memory_records WHERE parent_id=?");
  RawStatement update(db, "UPDATE memory_records SET parent_id=?,position=?,revision=?,updated_at=? WHERE id=?");
  RawStatement event(db,
                     "INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,data,created_at) "
                     "VALUES(?,?,?,'record.moved','{\"kind\":\"person\"}',?,?,?)");
  bool there = false;
  for (auto _ : state) {
    there = !there;
    const std::string& parent = there ? bench.samples.move_to : bench.samples.writes;
    const std::string revision = new_uuid_string();
    begin.run();
    read.run({id, bench.store->account_id()});
    const std::string position = last.first_text({parent}) + "i";
    update.run({parent, position, revision, kNow, id});
    event.run({new_uuid_string(), bench.store->account_id(), id, revision, kEventData, kNow});
    commit.run();
  }
}

// ---- reads --------------------------------------------------------------

// What a record's answer needs: the row, its ancestors, links both ways,
// its origin and the property schema of its place.
struct RecordReadSql {
  explicit RecordReadSql(sqlite3* db)
      : row(db, "SELECT * FROM memory_records WHERE id=? AND account_id=?"),
        path(db,
             "WITH RECURSIVE up(id,d) AS (SELECT parent_id,1 FROM memory_records WHERE id=?1 UNION ALL "
             "SELECT r.parent_id,d+1 FROM memory_records r JOIN up ON r.id=up.id WHERE up.id IS NOT NULL AND d<40) "
             "SELECT r.id,r.type,r.title FROM up JOIN memory_records r ON r.id=up.id ORDER BY d DESC"),
        outgoing(db, "SELECT * FROM memory_edges WHERE source_id=? ORDER BY created_at LIMIT 500"),
        incoming(db, "SELECT * FROM memory_edges WHERE target_id=? ORDER BY created_at LIMIT 500"),
        origin(db, "SELECT * FROM memory_origins WHERE record_id=? AND account_id=?"),
        schema(db,
               "SELECT document,revision FROM memory_property_schemas WHERE account_id=?2 AND scope="
               "coalesce((SELECT parent_id FROM memory_records WHERE id=?1),'home')") {}

  void run(const std::string& id, const std::string& account_id) {
    row.run({id, account_id});
    path.run({id});
    outgoing.run({id});
    incoming.run({id});
    origin.run({id, account_id});
    schema.run({id, account_id});
  }

  RawStatement row, path, outgoing, incoming, origin, schema;
};

void ours_read(benchmark::State& state, std::int64_t size, bool page) {
  auto& bench = account(size);
  const std::string& id = page ? bench.samples.page : bench.samples.note;
  for (auto _ : state) check(state, memory::get_record(*bench.store, id));
}

void baseline_read(benchmark::State& state, std::int64_t size, bool page) {
  auto& bench = account(size);
  auto held = bench.store->lock();
  sqlite3* db = held.connection().handle();
  RecordReadSql read(db);
  RawStatement tree(db, fmt::format("WITH RECURSIVE tree(id,type,d) AS (SELECT id,type,0 FROM memory_records WHERE "
                                    "id=?1 UNION ALL SELECT r.id,r.type,t.d+1 FROM memory_records r JOIN tree t ON "
                                    "r.parent_id=t.id WHERE t.d<40 AND (t.d=0 OR t.type IN {}) AND r.deleted_at IS "
                                    "NULL) SELECT r.* FROM tree CROSS JOIN memory_records r ON r.id=tree.id",
                                    kBlockTypes));
  const std::string& id = page ? bench.samples.page : bench.samples.note;
  for (auto _ : state) {
    read.run(id, bench.store->account_id());
    tree.run({id});
  }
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
  RawStatement scope(db, "SELECT deleted_at FROM memory_records WHERE id=? AND account_id=?");
  // The page of summaries in one statement: each record with its link
  // counts and, for a page, the text of its blocks for the excerpt.
  RawStatement children(
      db, fmt::format("SELECT r.*,(SELECT count(*) FROM memory_edges WHERE source_id=r.id),(SELECT count(*) FROM "
                      "memory_edges WHERE target_id=r.id),(SELECT group_concat(b.body,' ') FROM memory_records b "
                      "WHERE b.parent_id=r.id AND b.deleted_at IS NULL AND b.type IN {0}) FROM memory_records r "
                      "INDEXED BY memory_records_parent WHERE r.account_id=?2 AND r.deleted_at IS NULL AND "
                      "r.parent_id=?1 AND r.type NOT IN {0} ORDER BY r.updated_at DESC,r.seq LIMIT 101",
                      kBlockTypes));
  for (auto _ : state) {
    scope.run({bench.samples.folder, bench.store->account_id()});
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
  RawStatement search(held.connection().handle(),
                      "SELECT r.*,snippet(memory_search,-1,'[',']','\u2026',12) AS snippet FROM memory_search JOIN "
                      "memory_records r ON r.seq=memory_search.rowid WHERE memory_search MATCH ?1 AND "
                      "r.account_id=?2 AND r.deleted_at IS NULL ORDER BY bm25(memory_search) LIMIT 20");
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
  RawStatement walk(held.connection().handle(),
                    "WITH RECURSIVE walk(id,d) AS (SELECT ?1,0 UNION SELECT e.target_id,walk.d+1 FROM memory_edges e "
                    "JOIN walk ON e.source_id=walk.id WHERE walk.d<2) "
                    "SELECT r.id,r.type,r.title,r.updated_at,min(walk.d) FROM walk JOIN memory_records r ON "
                    "r.id=walk.id AND r.account_id=?2 AND r.deleted_at IS NULL GROUP BY r.id LIMIT 300");
  RawStatement edges(held.connection().handle(),
                     "WITH RECURSIVE walk(id,d) AS (SELECT ?1,0 UNION SELECT e.target_id,walk.d+1 FROM memory_edges "
                     "e JOIN walk ON e.source_id=walk.id WHERE walk.d<1) "
                     "SELECT e.* FROM walk JOIN memory_edges e ON e.source_id=walk.id");
  for (auto _ : state) {
    walk.run({bench.samples.note, bench.store->account_id()});
    edges.run({bench.samples.note});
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

template <class Ours, class Baseline>
void add(const std::string& operation, std::int64_t size, Ours ours, Baseline baseline) {
  const std::string label = std::to_string(size);
  benchmark::RegisterBenchmark(figure_name("Ours", operation, label).c_str(),
                               [=](benchmark::State& state) { ours(state, size); })
      ->UseRealTime();
  benchmark::RegisterBenchmark(figure_name("Baseline", operation, label).c_str(),
                               [=](benchmark::State& state) { baseline(state, size); })
      ->UseRealTime();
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
  for (std::int64_t size : sizes_from(argc, argv, "search-sizes", {1000, 100000, 1000000})) {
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
  return elvast::bench::run_figures(count, rest.data());
}
