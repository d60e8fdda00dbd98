/*
 * Builds a Memory account of a requested size once, then gives each caller its own copy to work
 * on. Generation writes folders, notes and pages first and links second, because links are drawn
 * from the notes already stored. A marker file written at the end tells later calls that the
 * account can be reused. Opening copies the stored account, picks sample records by query and adds
 * two empty folders to the copy.
 */
#include "memory_ops/generated_account.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "db/db_query.h"
#include "memory/links/manual_links.h"
#include "memory/records/record_create.h"

namespace elvast::bench {
namespace {

// Bumped whenever the generator changes, so an older account is not reused.
constexpr int kGeneratorVersion = 1;
// Upper bound for one project folder and everything inside it, all passed to a single create call.
constexpr std::int64_t kRecordsPerCreation = 4000;
constexpr int kBlocksPerPage = 6;

// The first nine words double as the tags of notes, and title() relies on every word starting with
// a lowercase ASCII letter.
constexpr const char* kWords[] = {
    "budget",   "review",    "quarterly", "roadmap",  "garden",    "kitchen",  "invoice",  "travel",   "meeting",
    "notes",    "design",    "research",  "customer", "interview", "summary",  "draft",    "release",  "planning",
    "reading",  "recipe",    "workshop",  "hiring",   "migration", "database", "backup",   "holiday",  "report",
    "strategy", "marketing", "sprint",    "feedback", "onboarding", "pricing", "contract", "vendor",   "lecture",
    "chapter",  "outline",   "river",     "mountain", "weekend",   "family",   "health",   "training", "journal",
    "idea",     "question",  "answer",    "checklist", "timeline", "launch",   "website",  "mobile",   "server",
    "network",  "security",  "privacy",   "policy",   "tax",       "receipt",  "insurance", "school",  "project",
    "proposal", "estimate",  "analysis",  "metrics",  "dashboard", "support",  "ticket",   "incident", "retro",
    "goal",     "habit",     "book",      "podcast",  "article",   "photo",    "camera",   "music",    "lesson"};
constexpr std::size_t kWordCount = std::size(kWords);

// Fills a store with generated records and links. One random engine feeds the texts and the link
// choices, so the order of calls decides what is written.
class Writer {
 public:
  // The fixed seed makes repeated generation draw the same sequence.
  explicit Writer(memory::MemoryStore& store) : store_(store), random_(20261215) {}

  std::string words(int low, int high) {
    std::uniform_int_distribution<int> count(low, high);
    std::uniform_int_distribution<std::size_t> pick(0, kWordCount - 1);
    std::string text;
    for (int i = count(random_); i > 0; --i) {
      if (!text.empty()) text += ' ';
      text += kWords[pick(random_)];
    }
    return text;
  }

  std::string title(std::int64_t number) {
    std::string text = words(2, 5);
    // Uppercases the first letter by its ASCII offset; words(2, 5) returns at least two words, so
    // text[0] exists.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return fmt::format("{} {}", text, number);
  }

  Json note(std::int64_t number) {
    // Each note gets exactly one tag: number 12 gives 12 % 9 = 3, "roadmap".
    return {{"type", "note"}, {"title", title(number)}, {"body", words(20, 80)}, {"tags", {kWords[number % 9]}}};
  }

  // A page adds 1 + kBlocksPerPage = 7 records: itself, one heading and five paragraphs.
  Json page(std::int64_t number) {
    Json blocks = Json::array();
    for (int i = 0; i < kBlocksPerPage; ++i) {
      blocks.push_back(i == 0 ? Json{{"type", "heading"}, {"body", words(2, 5)}}
                              : Json{{"type", "paragraph"}, {"body", words(15, 50)}});
    }
    return {{"type", "page"}, {"title", title(number)}, {"children", std::move(blocks)}};
  }

  // Creates the record with any nested children and returns the id of the outermost one; a failure
  // ends the process.
  std::string create(const Json& description) {
    auto created = memory::create_record(store_, description, memory::Actor{});
    if (!created) {
      std::fprintf(stderr, "generating the account failed: %s\n", created.error().message.c_str());
      std::abort();
    }
    return (*created)["id"].get<std::string>();
  }

  // Areas at the top, project folders of up to 4000 records inside them.
  void records(std::int64_t total) {
    // One area per 20,000 records, but at least three: 1,000 records give 3 areas and 100,000 give
    // 5.
    const std::int64_t areas = std::max<std::int64_t>(3, total / 20000);
    std::vector<std::string> area_ids;
    for (std::int64_t i = 0; i < areas; ++i) area_ids.push_back(create({{"type", "folder"}, {"title", title(i)}}));
    // Areas count towards the total, so the projects fill only what is left.
    std::int64_t written = areas;
    for (std::int64_t project = 0; written < total; ++project) {
      // With a total of 1,000 and 3 areas, the only project has 997 records; with 100,000 and 5
      // areas, 24 projects have 4,000 and the last has 3,995.
      const std::int64_t size = std::min(kRecordsPerCreation, total - written);
      Json children = Json::array();
      // Starts at 1 because the project folder is itself one of the records in size.
      std::int64_t in_folder = 1;
      // Continues only while a whole page still fits, so a page cannot overshoot size; the loop
      // after it tops up the remainder with single notes. For a total of 1,000 the first number is
      // 3 + 1 = 4, a page, which moves in_folder from 1 to 8, and the next number is 11, a note.
      while (in_folder + 1 + kBlocksPerPage <= size) {
        const std::int64_t number = written + in_folder;
        if (number % 4 == 0) {
          children.push_back(page(number));
          in_folder += 1 + kBlocksPerPage;
        } else {
          children.push_back(note(number));
          in_folder += 1;
        }
      }
      while (in_folder < size) children.push_back(note(written + in_folder++));
      create({{"type", "folder"},
              {"title", title(project)},
              {"parentId", area_ids[static_cast<std::size_t>(project) % area_ids.size()]},
              {"children", std::move(children)}});
      written += size;
    }
  }

  // A quarter as many links as records, between notes, in batches of one
  // transaction each.
  void links(std::int64_t total) {
    auto notes = store_.read([&](DbConnection& connection) {
      return query_text_column(connection, "SELECT id FROM memory_records WHERE type='note' ORDER BY seq");
    });
    // Two notes are the least that can form a link between different records.
    if (!notes || notes->size() < 2) std::abort();
    std::uniform_int_distribution<std::size_t> pick(0, notes->size() - 1);
    const std::int64_t wanted = total / 4;
    // 100,000 records ask for 25,000 links, written as five batches of 5,000.
    for (std::int64_t done = 0; done < wanted;) {
      const std::int64_t batch = std::min<std::int64_t>(5000, wanted - done);
      auto written = store_.write([&](DbConnection& connection) -> std::expected<void, ApiError> {
        for (std::int64_t i = 0; i < batch; ++i) {
          const std::string& source = (*notes)[pick(random_)];
          const std::string& target = (*notes)[pick(random_)];
          // A pair that hits the same note twice is skipped but still counts towards the batch, so
          // the links written can fall short of the wanted number.
          if (source == target) continue;
          auto link = memory::insert_link(store_, connection, {{"sourceId", source}, {"targetId", target}},
                                          memory::Actor{});
          // An insert refused with status 413 is passed over and the batch goes on; any other
          // error is returned from the write and aborts the run.
          if (!link && link.error().status != 413) return std::unexpected(link.error());
        }
        return {};
      });
      if (!written) std::abort();
      done += batch;
    }
  }

 private:
  memory::MemoryStore& store_;
  std::mt19937_64 random_;
};

// Returns the first value the query finds. An empty result aborts, so an account too small to hold
// a page or a link cannot be opened.
std::string sample(memory::MemoryStore& store, std::string_view sql) {
  auto found = store.read([&](DbConnection& connection) { return query_text_column(connection, sql); });
  if (!found || found->empty()) {
    std::fprintf(stderr, "the generated account has no sample for: %.*s\n", static_cast<int>(sql.size()), sql.data());
    std::abort();
  }
  return found->front();
}

void generate(const std::filesystem::path& folder, std::int64_t records) {
  // Clears whatever a generation that stopped before its marker left behind.
  std::filesystem::remove_all(folder);
  auto store = memory::open_memory_store(folder / "memory", "bench");
  if (!store) std::abort();
  std::fprintf(stderr, "generating a Memory account of %lld records in %s…\n", static_cast<long long>(records),
               folder.c_str());
  Writer writer(**store);
  writer.records(records);
  writer.links(records);
  // Let go of the store before the marker declares the folder ready to copy.
  store->reset();
  // Must stay the last step: open_bench_account takes this file's existence as proof that
  // generation finished.
  std::ofstream(folder / "complete") << records << "\n";
}

}  // namespace

std::filesystem::path bench_data_folder() {
  // An empty variable counts as unset; a relative path is resolved against the working folder.
  const char* set = std::getenv("ELVAST_BENCH_DATA");
  return std::filesystem::absolute(set && *set ? set : "bench-data");
}

std::unique_ptr<BenchAccount> open_bench_account(std::int64_t records) {
  // Size and generator version are both in the name, as in memory-1000-v1, so different accounts
  // sit side by side.
  const auto generated = bench_data_folder() / fmt::format("memory-{}-v{}", records, kGeneratorVersion);
  if (!std::filesystem::exists(generated / "complete")) generate(generated, records);
  auto account = std::make_unique<BenchAccount>();
  account->records = records;
  // Only the memory folder is copied; later writes go to the copy and leave the generated account
  // as it was.
  std::filesystem::copy(generated / "memory", account->copy / "memory", std::filesystem::copy_options::recursive);
  auto store = memory::open_memory_store(account->copy / "memory", "bench");
  if (!store) std::abort();
  account->store = std::move(*store);
  auto& store_ref = *account->store;
  // Takes the source of the middle manual link, which guarantees a note with at least one outgoing
  // link; with 250 links the offset is 125.
  account->samples.note = sample(store_ref,
                                 "SELECT source_id FROM memory_edges WHERE origin='manual' ORDER BY rowid LIMIT 1 "
                                 "OFFSET (SELECT count(*)/2 FROM memory_edges WHERE origin='manual')");
  account->samples.page = sample(store_ref,
                                 "SELECT id FROM memory_records WHERE type='page' ORDER BY seq LIMIT 1 "
                                 "OFFSET (SELECT count(*)/2 FROM memory_records WHERE type='page')");
  // Areas have no parent, so requiring one leaves the project folders, and the lowest seq wins.
  account->samples.folder = sample(store_ref,
                                   "SELECT id FROM memory_records WHERE type='folder' AND parent_id IS NOT NULL "
                                   "ORDER BY seq LIMIT 1");
  // These two folders are added on top of the requested size, and account->records does not
  // include them.
  Writer writer(store_ref);
  account->samples.writes = writer.create({{"type", "folder"}, {"title", "Benchmark writes"}});
  account->samples.move_to = writer.create({{"type", "folder"}, {"title", "Benchmark moves"}});
  return account;
}

}  // namespace elvast::bench
