#pragma once
// Memory accounts of a given size for the benchmarks, written through the
// real write path: areas (top-level folders) holding project folders, each
// with notes and pages of a few blocks, realistic titles and bodies, tags,
// and manual links between notes. A generated account is kept under the
// benchmark data folder and copied for each run, so its size stays what it
// says however many records a run writes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/temp_folder.h"
#include "memory/store/memory_store.h"

namespace elvast::bench {

// Records the benchmarks start from, picked from the middle of the account.
struct AccountSamples {
  std::string note;        // a note with outgoing links
  std::string page;        // a page with its blocks
  std::string folder;      // a project folder with its records
  std::string writes;      // an empty folder the write benchmarks fill
  std::string move_to;     // a second empty folder moves alternate with
};

struct BenchAccount {
  std::int64_t records = 0;
  TempFolder copy;
  std::shared_ptr<memory::MemoryStore> store;
  AccountSamples samples;
};

// ELVAST_BENCH_DATA, else "bench-data" in the working folder.
std::filesystem::path bench_data_folder();

// Opens a private copy of the generated account of `records` records,
// generating it first when the data folder has none (printed on stderr, as
// it takes a while for large sizes). Aborts on a failure.
std::unique_ptr<BenchAccount> open_bench_account(std::int64_t records);

}  // namespace elvast::bench
