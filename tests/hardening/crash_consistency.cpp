// Crash consistency of the stores: a child process writes Memory records with
// their files, chat messages and delivery job events as the program does,
// and reports through a pipe each write once its call has returned. The
// parent kills it with SIGKILL at a random moment, opens the stores again and
// checks that nothing acknowledged was lost and nothing is half written.
//
//   crash_consistency [--trials N] [--seed S] [--folder DIR]
//
// Prints one line per trial and "N passed, N failed" at the end; exits 1 when
// a trial found a fault (its folder is kept for a look).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_store.h"
#include "chat/store/tables/conversation.h"
#include "core/sha256.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_lock.h"
#include "db/db_query.h"
#include "delivery/store/delivery_store.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "memory/records/record_create.h"
#include "memory/store/memory_blob.h"
#include "memory/store/memory_store.h"
#include "memory/store/uploaded_file.h"

namespace {

namespace fs = std::filesystem;
using namespace elvast;

constexpr std::string_view kAccount = "me";
// Job event logs are pruned once a job passes 600 events; a job gets fewer,
// so every event ever appended must still be there.
constexpr int kEventsPerJob = 200;

// What the child reports, one line per acknowledged write.
struct Acknowledged {
  std::map<std::string, std::string> records;  // record id -> blob id ("" for a page)
  std::set<std::string> messages;
  std::set<std::int64_t> job_events;
};

void report(int pipe, const std::string& line) {
  const std::string text = line + "\n";
  // A line shorter than PIPE_BUF arrives whole or not at all.
  if (::write(pipe, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
}

[[noreturn]] void fail_child(const ApiError& error) {
  std::cerr << "child: " << error.message << "\n";
  ::_exit(2);
}

// The child's loop: writes until it is killed.
[[noreturn]] void write_until_killed(const fs::path& data, int pipe, unsigned seed) {
  auto memory = memory::open_memory_store(data / "memory", kAccount);
  if (!memory) fail_child(memory.error());
  auto chat = chat::open_chat_schema(*memory, kAccount);
  if (!chat) fail_child(chat.error());
  auto delivery = delivery::open_delivery_store(data / "delivery");
  if (!delivery) fail_child(delivery.error());

  const std::string conversation = new_uuid_string();
  auto person = (*memory)->write([&](DbConnection& c) -> std::expected<std::string, ApiError> {
    TRY(chat::insert_conversation(c, kAccount, conversation, "Crash", "chat", true, std::nullopt));
    return chat::insert_participant(c, conversation, "person", std::string(kAccount));
  });
  if (!person) fail_child(person.error());
  report(pipe, "S ready");

  std::mt19937 random(seed);
  std::string job;
  int job_events = kEventsPerJob;
  for (int n = 0;; ++n) {
    switch (random() % 4) {
      case 0: {  // a file and the record that shows it
        const std::string bytes = fmt::format("file {} {}", n, std::string(random() % 20000, 'x'));
        auto blob = memory::store_uploaded_file(**memory, bytes, fmt::format("f{}.txt", n), "text/plain", std::nullopt);
        if (!blob) fail_child(blob.error());
        const std::string blob_id = (*blob)["id"];
        auto record = memory::create_record(**memory, {{"type", "file"}, {"title", "f"}, {"blobId", blob_id}}, {});
        if (!record) fail_child(record.error());
        report(pipe, fmt::format("R {} {}", (*record)["id"].get<std::string>(), blob_id));
        break;
      }
      case 1: {
        auto record = memory::create_record(**memory, {{"type", "page"}, {"title", fmt::format("Page {}", n)}}, {});
        if (!record) fail_child(record.error());
        report(pipe, fmt::format("R {} -", (*record)["id"].get<std::string>()));
        break;
      }
      case 2: {
        const std::string id = new_uuid_string();
        auto posted = (*memory)->write([&](DbConnection& c) {
          return chat::insert_message(c, kAccount, chat::NewMessage{conversation, *person, id, fmt::format("Hello {}", n)});
        });
        if (!posted) fail_child(posted.error());
        report(pipe, "M " + id);
        break;
      }
      default: {
        if (job_events == kEventsPerJob) {
          delivery::JobInsert insert;
          insert.project_id = "p1";
          insert.kind = "create";
          insert.prompt = fmt::format("Job {}", n);
          auto made = delivery::insert_new_job(**delivery, insert);
          if (!made) fail_child(made.error());
          job = (*made)["id"];
          job_events = 0;
        }
        auto seq = delivery::append_job_event(**delivery, job, "log", {{"n", n}});
        if (!seq) fail_child(seq.error());
        ++job_events;
        report(pipe, fmt::format("E {}", *seq));
        break;
      }
    }
  }
}

// Waits for the child's "S ready" line, keeping what came with it in `text`.
bool wait_until_ready(int pipe, std::string& text) {
  char buffer[4096];
  while (text.find("S ready\n") == std::string::npos) {
    const auto got = ::read(pipe, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

Acknowledged read_acknowledged(int pipe, std::string text) {
  char buffer[65536];
  while (true) {
    const auto got = ::read(pipe, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  Acknowledged acknowledged;
  std::istringstream lines(text);
  std::string kind, first, second;
  while (lines >> kind >> first) {
    if (kind == "R") {
      lines >> second;
      acknowledged.records[first] = second == "-" ? "" : second;
    } else if (kind == "M") {
      acknowledged.messages.insert(first);
    } else if (kind == "E") {
      acknowledged.job_events.insert(std::stoll(first));
    }  // "S ready" says only that the stores are open
  }
  return acknowledged;
}

// The faults of one store reopened after the kill; empty when all is well.
class Checker {
 public:
  explicit Checker(std::vector<std::string>& faults) : faults_(faults) {}

  void fault(std::string text) { faults_.push_back(std::move(text)); }

  void integrity(DbConnection& c, std::string_view name) {
    auto result = query_rows(c, "PRAGMA integrity_check", [](const DbRow& row) { return row.text(0); });
    if (!result || result->size() != 1 || (*result)[0] != "ok") fault(fmt::format("{}: integrity_check is not ok", name));
    auto foreign = query_rows(c, "PRAGMA foreign_key_check", [](const DbRow& row) { return row.text(0); });
    if (!foreign || !foreign->empty()) fault(fmt::format("{}: foreign_key_check found rows", name));
  }

  // The sequence numbers of an append-only log: 1, 2, 3 ... without a hole.
  void gapless(DbConnection& c, std::string_view table, std::string_view column) {
    auto seqs = query_rows(c, fmt::format("SELECT {} FROM {} ORDER BY {}", column, table, column),
                           [](const DbRow& row) { return row.integer(0); });
    if (!seqs) return fault(fmt::format("{}: unreadable", table));
    for (std::size_t i = 0; i < seqs->size(); ++i) {
      if ((*seqs)[i] != static_cast<std::int64_t>(i) + 1) {
        return fault(fmt::format("{}: {} {} where {} was due", table, column, (*seqs)[i], i + 1));
      }
    }
  }

  std::set<std::string> texts(DbConnection& c, std::string_view sql) {
    auto rows = query_rows(c, sql, [](const DbRow& row) { return row.text(0); });
    if (!rows) fault(fmt::format("unreadable: {}", sql));
    return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>();
  }

 private:
  std::vector<std::string>& faults_;
};

std::vector<std::string> check_stores(const fs::path& data, const Acknowledged& acknowledged) {
  std::vector<std::string> faults;
  Checker check(faults);
  auto memory = memory::open_memory_store(data / "memory", kAccount);
  if (!memory) return {"memory: cannot reopen: " + memory.error().message};
  auto chat = chat::open_chat_schema(*memory, kAccount);
  if (!chat) return {"chat: cannot reopen: " + chat.error().message};
  auto delivery = delivery::open_delivery_store(data / "delivery");
  if (!delivery) return {"delivery: cannot reopen: " + delivery.error().message};

  (*memory)->read([&](DbConnection& c) {
    check.integrity(c, "memory.sqlite");
    check.gapless(c, "memory_events", "seq");
    check.gapless(c, "chat_messages", "sequence");
    const auto records = check.texts(c, "SELECT id FROM memory_records");
    for (const auto& [id, blob] : acknowledged.records) {
      if (!records.contains(id)) check.fault("acknowledged record lost: " + id);
    }
    const auto messages = check.texts(c, "SELECT id FROM chat_messages");
    for (const auto& id : acknowledged.messages) {
      if (!messages.contains(id)) check.fault("acknowledged message lost: " + id);
    }
    // Every file a record names is there, whole.
    auto named = query_rows(c,
                            "SELECT r.id, b.id, b.storage_key, b.bytes, b.sha256 FROM memory_records r "
                            "LEFT JOIN memory_blobs b ON b.id = r.blob_id WHERE r.blob_id IS NOT NULL",
                            read_columns<std::string, std::optional<std::string>, std::optional<std::string>,
                                         std::optional<std::int64_t>, std::optional<std::string>>);
    if (!named) return check.fault("memory_records: unreadable");
    for (const auto& [record, blob, key, bytes, sha] : *named) {
      if (!blob || !key || !bytes || !sha) {
        check.fault("record " + record + " names a file row that is missing");
        continue;
      }
      std::ifstream in((*memory)->files_folder() / *key, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      if (!in || static_cast<std::int64_t>(content.str().size()) != *bytes || sha256_hex(content.str()) != *sha) {
        check.fault("record " + record + " names a file that is missing or not whole: " + *key);
      }
    }
  });
  {
    DbLock held = (*delivery)->lock();
    DbConnection& c = held.connection();
    check.integrity(c, "delivery.sqlite");
    check.gapless(c, "job_events", "seq");
    auto seqs = query_rows(c, "SELECT seq FROM job_events", [](const DbRow& row) { return row.integer(0); });
    const std::set<std::int64_t> present = seqs ? std::set<std::int64_t>(seqs->begin(), seqs->end()) : std::set<std::int64_t>{};
    for (auto seq : acknowledged.job_events) {
      if (!present.contains(seq)) check.fault(fmt::format("acknowledged job event lost: {}", seq));
    }
  }
  return faults;
}

struct Options {
  int trials = 5;
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  fs::path folder;
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--trials") options.trials = std::atoi(argv[i + 1]);
    else if (name == "--seed") options.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (name == "--folder") options.folder = argv[i + 1];
    else return std::nullopt;
  }
  if (argc % 2 == 0 || options.trials < 1) return std::nullopt;
  if (options.folder.empty()) options.folder = fs::temp_directory_path() / fmt::format("elvast-crash-{}", ::getpid());
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = read_options(argc, argv);
  if (!options) {
    std::cerr << "usage: crash_consistency [--trials N] [--seed S] [--folder DIR]\n";
    return 2;
  }
  std::cout << "seed " << options->seed << "\n";
  std::mt19937 random(options->seed);
  int passed = 0, failed = 0;
  for (int trial = 1; trial <= options->trials; ++trial) {
    const fs::path data = options->folder / fmt::format("trial-{}", trial);
    fs::remove_all(data);
    fs::create_directories(data);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 2;
    const unsigned child_seed = static_cast<unsigned>(random());
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      write_until_killed(data, ends[1], child_seed);
    }
    ::close(ends[1]);
    // One trial in ten kills the child while it opens (or creates) the stores,
    // the others amid the writes once it is ready.
    std::string early;
    const bool while_opening = random() % 10 == 0;
    const auto wait = std::chrono::milliseconds(while_opening ? random() % 30 : 5 + random() % 400);
    if (!while_opening && !wait_until_ready(ends[0], early)) {
      std::cout << fmt::format("trial {}: the writer never became ready\n", trial);
    }
    std::this_thread::sleep_for(wait);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const Acknowledged acknowledged = read_acknowledged(ends[0], std::move(early));
    ::close(ends[0]);
    std::vector<std::string> faults;
    if (!WIFSIGNALED(status)) faults.push_back(fmt::format("the writer ended by itself (status {})", status));
    auto found = check_stores(data, acknowledged);
    faults.insert(faults.end(), found.begin(), found.end());
    std::cout << fmt::format("trial {}: killed {} {} ms, {} records, {} messages, {} job events acknowledged: {}\n",
                             trial, while_opening ? "while opening, after" : "amid writes, after", wait.count(), acknowledged.records.size(), acknowledged.messages.size(),
                             acknowledged.job_events.size(), faults.empty() ? "ok" : "FAULT");
    for (const auto& fault : faults) std::cout << "  " << fault << "\n";
    if (faults.empty()) {
      ++passed;
      fs::remove_all(data);
    } else {
      ++failed;
    }
  }
  if (failed == 0) fs::remove_all(options->folder);
  std::cout << fmt::format("{} passed, {} failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
