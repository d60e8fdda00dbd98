/*
 * Gives tests short calls to create, update and inspect records in the store that StoreTest
 * provides. Changes go through create_record and update_record, acting as kPerson unless another
 * actor is passed. A failed creation or row read is recorded as a test failure and yields an empty
 * value, so the test carries on; the event and count helpers query the tables directly under the
 * store lock.
 */
#pragma once
// Test fixture: a real store with records made through the public operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_query.h"
#include "memory/records/record_create.h"
#include "memory/records/record_update.h"
#include "memory/store/memory_event.h"
#include "memory/store/store_test_fixture.h"
#include "memory/text/json_value.h"

namespace elvast::memory {

inline const Actor kPerson{};
inline const Actor kAgent{.kind = "agent", .role = std::nullopt, .id = "agent-7"};

// Adds no state of its own: the helpers work on the inherited store_.
class MemoryTest : public StoreTest {
 protected:
  // The created tree, or a failed expectation and null.
  Json create(const Json& description, const Actor& actor = kPerson) {
    auto created = create_record(*store_, description, actor);
    EXPECT_TRUE(created) << created.error().message;
    return created ? *created : Json(nullptr);
  }
  // Gives an empty string when the creation failed, after create has recorded the failure.
  std::string create_id(const Json& description, const Actor& actor = kPerson) {
    const Json created = create(description, actor);
    return created.is_object() ? created["id"].get<std::string>() : std::string();
  }
  std::string page(std::string_view title, const std::optional<std::string>& parent = std::nullopt) {
    Json description = {{"type", "page"}, {"title", title}};
    // Without a parent the key is left out of the description, not sent as null.
    if (parent) description["parentId"] = *parent;
    return create_id(description);
  }
  std::string block(std::string_view type, std::string_view body, const std::string& parent) {
    return create_id(Json{{"type", type}, {"body", body}, {"parentId", parent}});
  }

  MemoryRecord row(std::string_view record_id) {
    auto found = store_->read([&](DbConnection& c) { return require_record(*store_, c, record_id); });
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : MemoryRecord{};
  }

  // Updates with the record's current revision.
  std::expected<Json, ApiError> update(std::string_view record_id, const Json& changes, const Actor& actor = kPerson) {
    // The revision is read just before the update, so tests need not track it; a row that is not
    // found fails the test in row().
    return update_record(*store_, record_id, changes, row(record_id).revision, actor);
  }

  // Oldest first by seq, which last_event_data relies on; a failed query throws from value().
  std::vector<MemoryEvent> events(std::string_view record_id) {
    auto lock = store_->lock();
    return query_rows(lock.connection(), "SELECT * FROM memory_events WHERE record_id=? ORDER BY seq",
                      read_memory_event_row, record_id)
        .value();
  }
  Json last_event_data(std::string_view record_id) {
    const auto all = events(record_id);
    return all.empty() ? Json(nullptr) : parse_json_or_null(all.back().data);
  }
  std::int64_t count(std::string_view sql) {
    auto lock = store_->lock();
    // Reads the first column of the first row; -1 means no row came back, which keeps it apart
    // from a count of 0.
    return query_optional(lock.connection(), sql, [](const DbRow& r) { return r.integer(0); }).value().value_or(-1);
  }
};

}  // namespace elvast::memory
