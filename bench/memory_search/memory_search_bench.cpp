// Memory search (search_records: validation, the FTS5 statement, block
// owners and the hit JSON, under the store lock) against the raw FTS5
// statement it wraps, stepped on the same connection. The figure is the
// ratio of the two mean times, printed after the runs as a figure.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "core/temp_folder.h"
#include "figures/figure_table.h"
#include "db/db_query.h"
#include "memory/records/record_create.h"
#include "memory/search/record_query.h"
#include "memory/search/record_search.h"

namespace elvast::memory {
namespace {

constexpr int kNotes = 3000;
constexpr const char* kWords[] = {"alpha", "budget", "river", "planning", "garden", "orbit", "lantern", "meadow"};

// One store for every run: a folder of notes, each with a few words and a
// paragraph, written through the real write path in one creation.
struct Fixture {
  TempFolder data;
  std::shared_ptr<MemoryStore> store;

  Fixture() {
    store = open_memory_store(data / "memory", "bench").value();
    Json notes = Json::array();
    for (int i = 0; i < kNotes; ++i) {
      const std::string body = fmt::format("{} {} note {} about {}", kWords[i % 8], kWords[(i * 3) % 8], i,
                                           kWords[(i * 5 + 1) % 8]);
      notes.push_back(Json{{"title", fmt::format("Note {}", i)}, {"body", body}, {"tags", {kWords[i % 8]}}});
    }
    const Json folder = {{"type", "folder"}, {"title", "Bench"}, {"children", std::move(notes)}};
    if (!create_record(*store, folder, Actor{})) std::abort();
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

const std::string kText = "plan rive";

void MemorySearch(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) {
    auto hits = search_records(store, kText, "", "", 20);
    benchmark::DoNotOptimize(hits);
  }
}

void RawFts5(benchmark::State& state) {
  auto& store = *fixture().store;
  const std::string match = fts_prefix_query({"plan", "rive"});
  for (auto _ : state) {
    auto lock = store.lock();
    auto rows = query_rows(
        lock.connection(),
        "SELECT r.*,snippet(memory_search,-1,'[',']','\u2026',12) AS snippet FROM memory_search JOIN memory_records r "
        "ON r.seq=memory_search.rowid WHERE memory_search MATCH ? AND r.account_id=? AND r.deleted_at IS NULL ORDER "
        "BY bm25(memory_search) LIMIT ?",
        [](const DbRow& row) { return row.text("snippet"); }, match, store.account_id(), 20);
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(MemorySearch)->Name("Ours/search two prefixes/3000");
BENCHMARK(RawFts5)->Name("Baseline/search two prefixes/3000");

}  // namespace
}  // namespace elvast::memory

int main(int argc, char** argv) {
  elvast::memory::fixture();
  return elvast::bench::run_figures(argc, argv);
}
