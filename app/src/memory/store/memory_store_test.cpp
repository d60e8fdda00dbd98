/*
 * Tests the store against a real memory.sqlite, with a temporary folder of its own for each test.
 * Schema and constraint tests take the store's lock and send raw SQL through exec; the transaction
 * tests go through write, read and read_snapshot and then look at which rows are left. The lock is
 * a plain mutex, so a test that still holds lock() must not call read or write on the same store.
 * Contention is made with a forked process that holds the write lock and, for snapshots, with a
 * second connection to the same file.
 */
#include "memory/store/memory_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/temp_folder.h"
#include "db/db_query.h"
#include "memory/store/memory_blob.h"
#include "memory/store/read_snapshot.h"

namespace elvast::memory {
namespace {

using Names = std::set<std::pair<std::string, std::string>>;

constexpr std::string_view kAccount = "acct-1";

// Reports a failed open without ending the test and returns null, so a caller that wants to stop
// there has to assert on the pointer.
std::shared_ptr<MemoryStore> open_store(const TempFolder& data, MemoryStoreOptions options = {}) {
  auto store = open_memory_store(data / "memory", kAccount, options);
  EXPECT_TRUE(store) << store.error().message;
  return store ? *store : nullptr;
}

// (type, name) of every table, index and trigger, FTS5's own tables left out.
Names schema_names(DbConnection& connection) {
  // The first pattern drops SQLite's own objects, such as the automatic indexes behind UNIQUE and
  // text primary keys and the sequence table AUTOINCREMENT brings. The second needs at least one
  // character after `memory_search`, so the search table itself stays in the result.
  auto rows = query_rows(
      connection,
      "SELECT type,name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'memory_search_%'",
      [](const DbRow& row) { return read_columns<std::string, std::string>(row); });
  Names names;
  for (auto& [type, name] : rows.value()) names.emplace(type, name);
  return names;
}

// Automatic indexes have a NULL sql column, and joining NULL with || would make the whole line
// NULL, hence the coalesce. Ordering by name makes two dumps comparable.
std::vector<std::string> schema_dump(DbConnection& connection) {
  return query_text_column(connection, "SELECT type||' '||name||' '||coalesce(sql,'') FROM sqlite_master ORDER BY name")
      .value();
}

// Keeps the database's own error instead of an ApiError, so that a test can compare the message a
// trigger raises.
DbResult<void> exec(DbConnection& connection, std::string_view sql) { return connection.execute_batch(sql); }

TEST(MemoryStore, FreshOpenCreatesFoldersAndExactlyTheSchema) {
  TempFolder data;
  auto store = open_store(data);
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::is_directory(data / "memory" / "files"));
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "memory" / "memory.sqlite"));
  EXPECT_EQ(store->files_folder(), data / "memory" / "files");
  EXPECT_EQ(store->account_id(), kAccount);

  // The sets are compared for equality, so an object added to the schema fails this test until it
  // is listed here, just as a missing one does.
  const Names expected = {
      {"table", "memory_blobs"},          {"index", "memory_blobs_account"},
      {"table", "memory_records"},        {"index", "memory_records_parent"},
      {"index", "memory_records_account"}, {"index", "memory_records_title"},
      {"index", "memory_records_blob"},   {"table", "memory_tags"},
      {"index", "memory_tags_lookup"},    {"table", "memory_search"},
      {"table", "memory_edges"},          {"index", "memory_edges_target"},
      {"index", "memory_edges_account"},  {"table", "memory_events"},
      {"index", "memory_events_record"},  {"index", "memory_events_account"},
      {"table", "memory_views"},          {"index", "memory_views_scope"},
      {"table", "memory_view_choices"},   {"trigger", "memory_events_no_delete"},
      {"trigger", "memory_events_no_update"}, {"table", "memory_origins"},
      {"table", "memory_property_schemas"}, {"table", "sync_link"},
      {"table", "sync_map"},              {"table", "sync_conflicts"},
      {"table", "memory_app_branches"},   {"index", "memory_app_branches_owner"},
  };
  auto lock = store->lock();
  EXPECT_EQ(schema_names(lock.connection()), expected);
  // memory_search is FTS5 over exactly title, body and tags.
  const auto search_sql = query_text_column(lock.connection(),
                                            "SELECT sql FROM sqlite_master WHERE name='memory_search'");
  // SQLite stores the statement without its IF NOT EXISTS, so this text differs from the one in
  // the schema constant.
  EXPECT_EQ(search_sql.value(), std::vector<std::string>{
                                    "CREATE VIRTUAL TABLE memory_search USING fts5(title,body,tags,tokenize='unicode61')"});
}

// The first store and its lock end with the inner block, so the second open works on a database at
// rest. The sync_link row shows that the contents survive, and the dump that the SQL of the
// objects is the same.
TEST(MemoryStore, SecondOpenChangesNothing) {
  TempFolder data;
  std::vector<std::string> before;
  {
    auto store = open_store(data);
    auto lock = store->lock();
    ASSERT_TRUE(exec(lock.connection(),
                     "INSERT INTO sync_link(id,origin,account_id,remote_root,remote_root_title,created_at) "
                     "VALUES (1,'o','a','r','t','now')"));
    before = schema_dump(lock.connection());
  }
  auto again = open_store(data);
  ASSERT_TRUE(again);
  auto lock = again->lock();
  EXPECT_EQ(schema_dump(lock.connection()), before);
  EXPECT_EQ(query_text_column(lock.connection(), "SELECT origin FROM sync_link").value(), std::vector<std::string>{"o"});
}

TEST(MemoryStore, PragmasReadBack) {
  TempFolder data;
  auto store = open_store(data);
  auto lock = store->lock();
  auto& connection = lock.connection();
  // The first value() unwraps the database result, the second the optional row; either throws if
  // there is nothing to unwrap.
  const auto integer = [&](std::string_view sql) {
    return query_optional(connection, sql, [](const DbRow& row) { return row.integer(0); }).value().value();
  };
  // WAL mode is recorded in the database file, but the three settings below belong to a
  // connection, so they have to be read through the store's own. The 5000 is the default
  // busy_timeout of MemoryStoreOptions.
  EXPECT_EQ(query_text_column(connection, "PRAGMA journal_mode").value(), std::vector<std::string>{"wal"});
  EXPECT_EQ(integer("PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(integer("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(integer("PRAGMA busy_timeout"), 5000);
}

TEST(MemoryStore, FolderThatCannotBeCreatedIs503) {
  TempFolder data;
  ASSERT_TRUE(std::ofstream(data / "memory").good());  // a file where the folder should be
  const auto store = open_memory_store(data / "memory", kAccount);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().status, 503);
  // Only the start is compared, because the text in the brackets comes from the operating system.
  EXPECT_TRUE(store.error().message.starts_with("Memory on this computer could not reach its files ("));
}

TEST(MemoryStore, EventsAreAppendOnlyExceptThePurgeBlanking) {
  TempFolder data;
  auto store = open_store(data);
  auto lock = store->lock();
  auto& c = lock.connection();
  // record_id and base_revision are left NULL on purpose: they put the trigger's IS comparisons to
  // the test, which ordinary values would not.
  ASSERT_TRUE(exec(c,
                   "INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,base_revision,data,created_at) "
                   "VALUES ('e1','a',NULL,'record.created','{}','r1',NULL,'{\"title\":\"x\"}','t')"));
  const std::string append_only = "Memory events are append-only.";
  // The statements run in this order on the same row. The first five must leave it untouched, the
  // sixth blanks its data, and the last shows that a blanked event still cannot be deleted.
  // Setting record_id to 'x' is the case where the old value is NULL, so a trigger using `=` would
  // let it through.
  const std::pair<std::string, bool> statements[] = {
      {"DELETE FROM memory_events", false},
      {"UPDATE memory_events SET data='{}'", false},
      {"UPDATE memory_events SET data='{\"purged\":true}', kind='record.purged'", false},
      {"UPDATE memory_events SET data='{\"purged\":true}', record_id='x'", false},
      {"UPDATE memory_events SET data='{\"purged\": true}'", false},  // only the exact text
      {"UPDATE memory_events SET data='{\"purged\":true}'", true},
      {"UPDATE memory_events SET data='{\"purged\":true}'", true},    // blanking again changes nothing else
      {"DELETE FROM memory_events WHERE id='e1'", false},
  };
  for (const auto& [sql, allowed] : statements) {
    const auto done = exec(c, sql);
    EXPECT_EQ(done.has_value(), allowed) << sql;
    if (!done) {
      EXPECT_EQ(done.error().message, append_only) << sql;
    }
  }
  EXPECT_EQ(query_text_column(c, "SELECT data FROM memory_events").value(),
            std::vector<std::string>{"{\"purged\":true}"});
}

TEST(MemoryStore, TableConstraints) {
  TempFolder data;
  auto store = open_store(data);
  auto lock = store->lock();
  auto& c = lock.connection();
  // The id is used twice, as key and as the stem of storage_key, so 'b2' gets 'b2.bin' and
  // distinct ids also satisfy the UNIQUE on storage_key. `bytes` goes in unquoted, as a number.
  const auto blob = [](std::string_view id, std::string_view bytes, std::string_view state) {
    return fmt::format("INSERT INTO memory_blobs VALUES ('{0}','a','{0}.bin','local',{1},'m','s','f','{2}','t',NULL)",
                       id, bytes, state);
  };
  // `parent` and `blob_id` are pasted in as SQL, so a caller passes either NULL or a value with
  // its own quotes, such as 'root' in single quotes.
  const auto record = [](std::string_view id, std::string_view parent, std::string_view blob_id) {
    return fmt::format(
        "INSERT INTO memory_records(id,account_id,type,parent_id,position,blob_id,revision,created_at,updated_at,"
        "created_by,updated_by) VALUES ('{}','a','page',{},'i',{},'r','t','t','person','person')",
        id, parent, blob_id);
  };
  // Each insert breaks one rule only: 0 fails bytes>0, and 'gone' is not among the allowed states.
  EXPECT_FALSE(exec(c, blob("b0", "0", "ready")));
  EXPECT_FALSE(exec(c, blob("b1", "1", "gone")));
  ASSERT_TRUE(exec(c, blob("b2", "5", "pending")));
  EXPECT_FALSE(exec(c, "INSERT INTO sync_link(id,origin,account_id,remote_root,remote_root_title,created_at) "
                       "VALUES (2,'o','a','r','t','now')"));
  EXPECT_FALSE(exec(c, record("r0", "NULL", "'no-such-blob'")));  // foreign keys are on
  // Builds the chain root, child, grandchild, with `other` outside it. The root names blob b2,
  // which the later attempt to delete that blob depends on.
  ASSERT_TRUE(exec(c, record("root", "NULL", "'b2'")));
  ASSERT_TRUE(exec(c, record("child", "'root'", "NULL")));
  ASSERT_TRUE(exec(c, record("grandchild", "'child'", "NULL")));
  ASSERT_TRUE(exec(c, record("other", "NULL", "NULL")));
  const auto edge = [](std::string_view id, std::string_view source, std::string_view target, std::string_view origin) {
    return fmt::format("INSERT INTO memory_edges VALUES ('{}','a','{}','{}','related','{}',NULL,'t','person')", id,
                       source, target, origin);
  };
  // One edge leaves the chain and the other enters it, so the delete below has to cascade through
  // source_id for e1 and through target_id for e2.
  ASSERT_TRUE(exec(c, edge("e1", "grandchild", "other", "manual")));
  ASSERT_TRUE(exec(c, edge("e2", "other", "child", "derived")));
  // e3 has a new id but repeats the source, target and type of e1. The pair in e4 is new, so there
  // only the origin 'typed' can be the cause of the refusal.
  EXPECT_FALSE(exec(c, edge("e3", "grandchild", "other", "manual")));  // same source, target and type
  EXPECT_FALSE(exec(c, edge("e4", "other", "root", "typed")));
  ASSERT_TRUE(exec(c, "INSERT INTO memory_tags VALUES ('grandchild','x');"
                      "INSERT INTO memory_origins VALUES ('child','a','chat',NULL,NULL,NULL,NULL,'t');"
                      "INSERT INTO memory_events(id,account_id,record_id,kind,actor,data,created_at) "
                      "VALUES ('ev','a','child','record.created','{}','{}','t')"));
  EXPECT_FALSE(exec(c, "DELETE FROM memory_blobs WHERE id='b2'"));  // still named by a record

  // One deleted row takes child and grandchild with it, and through them the tag, both edges and
  // the origin. The event on `child` stays because its record_id is no foreign key.
  ASSERT_TRUE(exec(c, "DELETE FROM memory_records WHERE id='root'"));
  // The count is cast to text so that query_text_column can read it.
  const auto count = [&](std::string_view table) {
    return query_text_column(c, fmt::format("SELECT CAST(count(*) AS TEXT) FROM {}", table)).value().at(0);
  };
  EXPECT_EQ(count("memory_records"), "1");  // only `other` stays
  EXPECT_EQ(count("memory_tags"), "0");
  EXPECT_EQ(count("memory_edges"), "0");
  EXPECT_EQ(count("memory_origins"), "0");
  EXPECT_EQ(count("memory_events"), "1");

  ASSERT_TRUE(exec(c, "INSERT INTO memory_views VALUES ('v','a','home','n','list','{}','r','t','t');"
                      "INSERT INTO memory_view_choices VALUES ('a','home','v');"
                      "DELETE FROM memory_views WHERE id='v'"));
  EXPECT_EQ(count("memory_view_choices"), "0");
}

TEST(MemoryStore, FailedWriteLeavesNothingAndKeepsItsError) {
  TempFolder data;
  auto store = open_store(data);
  // The insert is expected to succeed inside the operation; otherwise the empty table at the end
  // would prove nothing about the rollback.
  const auto refused = store->write([](DbConnection& c) -> std::expected<int, ApiError> {
    EXPECT_TRUE(exec(c, "INSERT INTO memory_views VALUES ('v','a','home','n','list','{}','r','t','t')"));
    return std::unexpected(api_error(412, "This record changed. Read it again before saving."));
  });
  EXPECT_EQ(refused.error(), api_error(412, "This record changed. Read it again before saving."));
  const auto views = store->read([](DbConnection& c) {
    return from_database(query_text_column(c, "SELECT id FROM memory_views"));
  });
  EXPECT_EQ(views.value(), std::vector<std::string>{});
}

// A holder that failed half way, leaving its transaction open, must not make
// every later write fail; its partial change is not committed.
TEST(MemoryStore, LockRollsBackATransactionLeftOpen) {
  TempFolder data;
  auto store = open_store(data);
  {
    auto lock = store->lock();
    // The transaction is begun by hand and not ended, so when the block closes, releasing the lock
    // is all that can undo it.
    ASSERT_TRUE(exec(lock.connection(), "BEGIN IMMEDIATE; "
                                        "INSERT INTO memory_views VALUES ('half','a','home','n','list','{}','r','t','t')"));
  }
  // write issues a BEGIN IMMEDIATE of its own, which SQLite refuses inside an open transaction.
  // Its success therefore shows that the earlier one was gone, and the missing 'half' row that it
  // was rolled back, not committed.
  const auto written = store->write([](DbConnection& c) -> std::expected<void, ApiError> {
    return from_database(exec(c, "INSERT INTO memory_views VALUES ('whole','a','home','n','list','{}','r','t','t')"));
  });
  ASSERT_TRUE(written) << written.error().message;
  const auto views = store->read([](DbConnection& c) {
    return from_database(query_text_column(c, "SELECT id FROM memory_views"));
  });
  EXPECT_EQ(views.value(), std::vector<std::string>{"whole"});
}

// A holder that stops abnormally (here: throws) releases the lock and leaves
// nothing of its transaction behind.
TEST(MemoryStore, AHolderThatStopsAbnormallyLeavesTheStoreUsable) {
  TempFolder data;
  auto store = open_store(data);
  // The exception leaves write before its own rollback call is reached, so the clean-up falls to
  // the destructors of the transaction and the lock. The return type is spelled out because the
  // lambda has no return statement, and write needs an expected to build its failures from.
  EXPECT_THROW(store->write([](DbConnection& c) -> std::expected<void, ApiError> {
    EXPECT_TRUE(exec(c, "INSERT INTO memory_views VALUES ('lost','a','home','n','list','{}','r','t','t')"));
    throw std::runtime_error("stopped half way");
  }),
               std::runtime_error);
  const auto views = store->read([](DbConnection& c) {
    return from_database(query_text_column(c, "SELECT id FROM memory_views"));
  });
  EXPECT_EQ(views.value(), std::vector<std::string>{});
}

// A second process that holds memory.sqlite's write lock (BEGIN IMMEDIATE)
// until it is let go or this object goes away.
class WriteLockHolder {
 public:
  // Both processes run this constructor after the fork. The parent returns at once with the
  // child's id, while the child stays here: it sends 'y' or 'n' through ready_, waits on release_
  // and then exits, so it does not go on into the test. If a pipe or the fork fails, child_ is -1
  // and holding() answers false.
  explicit WriteLockHolder(const std::filesystem::path& database) {
    if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ != 0) return;
    close(release_[1]);  // so our read sees end of input once the parent's end closes
    close(ready_[0]);
    auto connection = DbConnection::open(database);
    const bool held = connection && connection->execute_batch("BEGIN IMMEDIATE");
    char signal = held ? 'y' : 'n';
    (void)!write(ready_[1], &signal, 1);
    (void)!read(release_[0], &signal, 1);  // a byte, or end of input when we are gone
    // _exit skips the exit handlers, static destructors and buffered output copied from the
    // parent. The open transaction is not committed, and the system drops the file lock as the
    // process ends.
    _exit(held ? 0 : 1);
  }
  ~WriteLockHolder() { (void)let_go(); }

  // Waits for the child's answer and uses up the one byte it sends, so call this once for each
  // object; a second call would wait for a byte that does not come.
  bool holding() {
    char signal = 0;
    return child_ > 0 && read(ready_[0], &signal, 1) == 1 && signal == 'y';
  }
  // Ends the child; true when it held the lock and exited cleanly.
  bool let_go() {
    if (child_ <= 0) return false;
    // Closing the write end of release_ is what ends the child's read, so it has to come before
    // waitpid, which would otherwise wait for a child that is still waiting for us.
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
    int status = 0;
    const bool clean = waitpid(child_, &status, 0) == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Marks the child as collected, so the destructor after an explicit let_go returns early and
    // does not close the same descriptors twice.
    child_ = -1;
    return clean;
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

// Another process holds the write lock past the busy timeout: the write
// answers 500 with the database's text and changes nothing.
TEST(MemoryStore, WriteLockedByAnotherProcessIs500AndChangesNothing) {
  TempFolder data;
  // The schema is made first and every connection closed again, so the child
  // inherits no SQLite state of ours across the fork.
  ASSERT_TRUE(open_store(data));
  WriteLockHolder holder(data / "memory" / "memory.sqlite");
  ASSERT_TRUE(holder.holding());
  // With the default timeout the refused write would take five seconds. The open itself succeeds
  // under the other process's lock because every object already exists and the schema statements
  // have nothing to write.
  auto store = open_store(data, MemoryStoreOptions{std::chrono::milliseconds(200)});
  ASSERT_TRUE(store);

  const auto inserted = insert_blob(*store, "0f8fad5b-d9cb-469f-a165-70867728950e", "0f/x.bin", 3, "text/plain",
                                    std::string(64, 'a'), "a.txt");
  ASSERT_FALSE(inserted);
  // The whole error is compared, including the text SQLite gives for a busy database, so this also
  // fixes the wording of api_error_from_database.
  EXPECT_EQ(inserted.error(), api_error(500, "Memory on this computer could not complete this (database is locked)."));
  // True means the child did hold the lock until this moment and exited with 0, so the refusal
  // above was its doing.
  EXPECT_TRUE(holder.let_go());

  const auto blobs = store->read([](DbConnection& c) {
    return from_database(query_text_column(c, "SELECT id FROM memory_blobs"));
  });
  EXPECT_EQ(blobs.value(), std::vector<std::string>{});
  // Once the other process is gone the same write goes through.
  EXPECT_TRUE(insert_blob(*store, "0f8fad5b-d9cb-469f-a165-70867728950e", "0f/x.bin", 3, "text/plain",
                          std::string(64, 'a'), "a.txt"));
}

TEST(MemoryStore, ASnapshotReadSeesOneCommittedStateAndLeavesNoTransactionOpen) {
  TempFolder data;
  auto store = open_store(data);
  ASSERT_TRUE(store->write([](DbConnection& connection) -> std::expected<void, ApiError> {
    return from_database(exec(connection, "CREATE TABLE t(v); INSERT INTO t VALUES(1)"));
  }));
  // This connection bypasses the store's mutex, as another process would. In WAL mode it can
  // commit while the store's connection is in the middle of a read.
  auto other = DbConnection::open(data / "memory" / "memory.sqlite");
  ASSERT_TRUE(other);
  const auto rows = [](DbConnection& connection) {
    return query_rows(connection, "SELECT count(*) FROM t", [](const DbRow& row) { return row.integer(0); })
        .value()
        .front();
  };
  using Counts = std::pair<std::int64_t, std::int64_t>;
  // Another writer commits between two statements of the read: the read
  // still sees the state it started from.
  auto seen = read_snapshot(*store, [&](DbConnection& connection) -> std::expected<Counts, ApiError> {
    // The first count is 1 and the second, taken after `other` has committed another row, must be
    // 1 as well. A plain store read would give 1 and then 2, since there each statement sees the
    // state of its own moment.
    const std::int64_t before = rows(connection);
    EXPECT_TRUE(other->execute_batch("INSERT INTO t VALUES(2)"));
    return Counts{before, rows(connection)};
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (Counts{1, 1}));
  // Takes the failing path, so that the checks below cover a read that ended in an error as well
  // as one that succeeded.
  auto failed = read_snapshot(
      *store, [](DbConnection&) -> std::expected<int, ApiError> { return std::unexpected(api_error(404, "Not here.")); });
  EXPECT_EQ(failed.error().status, 404);
  // Neither read left its transaction open: the next sees the new row and
  // writes go through.
  auto after = read_snapshot(
      *store, [&](DbConnection& connection) -> std::expected<std::int64_t, ApiError> { return rows(connection); });
  EXPECT_EQ(after, 2);
  EXPECT_TRUE(store->write([](DbConnection& connection) -> std::expected<void, ApiError> {
    return from_database(exec(connection, "INSERT INTO t VALUES(3)"));
  }));
  // The temporary lock lives until the end of this statement, long enough to ask its connection.
  EXPECT_FALSE(store->lock().connection().in_transaction());
}

}  // namespace
}  // namespace elvast::memory
