/*
 * Checks the keys place_position hands out against a real store. The add helper asks for a key and
 * stores a row with it, so each placement sees the rows of the ones before it, and the tests
 * compare either the exact keys or the order the rows sort into. The exact keys depend on how
 * order_key_between picks a key between two bounds, so a change there alters the expected letters.
 */
#include "memory/store/placement.h"

#include <gtest/gtest.h>

#include <random>

#include "memory/store/store_test_fixture.h"
#include "db/db_query.h"

namespace elvast::memory {
namespace {

class Placing : public StoreTest {
 protected:
  // Only computes the key and stores nothing, so a test can ask for a place repeatedly without
  // changing the siblings.
  std::expected<std::string, ApiError> place(const Placement& placement) {
    return store_->read([&](DbConnection& c) { return place_position(*store_, c, placement); });
  }

  // Places a new record as asked and stores it with the key it got.
  std::string add(int n, std::optional<std::string> parent, std::optional<std::string> after = std::nullopt,
                  std::optional<std::string> before = std::nullopt, std::string_view type = "page") {
    const auto key = place({parent, after, before, std::nullopt});
    // The message is evaluated only when the check fails, so error() is not called on a key that
    // was made.
    EXPECT_TRUE(key) << key.error().message;
    auto lock = store_->lock();
    EXPECT_TRUE(lock.connection().execute(
        "INSERT INTO memory_records(id,account_id,type,title,parent_id,position,revision,created_at,updated_at,"
        "created_by,updated_by) VALUES (?,'me',?,'T',?,?,'r','t','t','person','person')",
        id(n), type, parent, key.value_or("")));
    return key.value_or("");
  }

  // Sorts by the stored key alone, with trashed rows included.
  std::vector<std::string> children_in_order(const std::optional<std::string>& parent) {
    auto lock = store_->lock();
    return query_text_column(lock.connection(),
                             "SELECT id FROM memory_records WHERE parent_id IS ? ORDER BY position", parent)
        .value();
  }

};

TEST_F(Placing, FirstAppendedAndPrepended) {
  EXPECT_EQ(add(1, std::nullopt), "i");
  EXPECT_EQ(add(2, std::nullopt), "r");
  EXPECT_EQ(add(3, std::nullopt, std::nullopt, id(1)), "9");   // before the first
  EXPECT_EQ(add(4, std::nullopt, id(2)), "w");                 // after the last appends
  EXPECT_EQ(add(5, std::nullopt, id(1), id(4)), "n");  // the after id decides: between i and r
  // By key: 9 is record 3, i is 1, n is 5, r is 2 and w is 4.
  EXPECT_EQ(children_in_order(std::nullopt), (std::vector<std::string>{id(3), id(1), id(5), id(2), id(4)}));
}

TEST_F(Placing, TrashedSiblingsStillBoundAndServe) {
  add(1, std::nullopt);
  add(2, std::nullopt);
  {
    // The block releases the lock before add takes it again.
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute("UPDATE memory_records SET deleted_at='t' WHERE id=?", id(2)));
  }
  EXPECT_EQ(add(3, std::nullopt), "w");              // after the trashed r
  EXPECT_EQ(add(4, std::nullopt, id(2)), "u");      // a trashed neighbour, between r and w
}

TEST_F(Placing, MovingIgnoresItsOwnKey) {
  add(1, std::nullopt);
  add(2, std::nullopt);
  // With its own key r left out, the largest sibling key is i, so the answer is r again; counting
  // itself would give w.
  EXPECT_EQ(place({std::nullopt, std::nullopt, std::nullopt, id(2)}).value(), "r");  // last again, not after itself
  EXPECT_EQ(place({std::nullopt, id(1), std::nullopt, id(2)}).value(), "r");
}

TEST_F(Placing, NeighbourRefusals) {
  add(1, std::nullopt, std::nullopt, std::nullopt, "folder");
  add(2, id(1));
  add(3, std::nullopt);
  const std::string same_place = "Place the record next to a record in the same place.";
  EXPECT_EQ(place({id(1), id(3), std::nullopt, std::nullopt}).error(), api_error(400, same_place));  // top-level neighbour
  // The reverse case: a top-level place next to a child of the folder.
  EXPECT_EQ(place({std::nullopt, id(2), std::nullopt, std::nullopt}).error(), api_error(400, same_place));
  // Record 2 does have the wanted parent, so only the own id check refuses this.
  EXPECT_EQ(place({id(1), id(2), std::nullopt, id(2)}).error(), api_error(400, same_place));  // itself
  // An id of the wrong form is refused like an unknown one, before parents are compared.
  EXPECT_EQ(place({std::nullopt, std::nullopt, "not-a-uuid", std::nullopt}).error(),
            api_error(404, "Record not found in your Memory."));
  EXPECT_EQ(place({std::nullopt, id(99), std::nullopt, std::nullopt}).error(),
            api_error(404, "Record not found in your Memory."));
}

// Many placements at random places (appends, before and after random
// siblings) keep the siblings strictly ordered by their keys.
TEST_F(Placing, RandomPlacementsStayStrictlyOrdered) {
  // A fixed seed makes every run place the same records, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> expected;  // ids in their intended order
  for (int n = 1; n <= 300; ++n) {
    // The first record has no sibling to stand next to, and a remainder by zero is undefined, so
    // nothing is drawn while the list is empty.
    const auto choice = expected.empty() ? 0u : random() % 3;
    const std::size_t at = expected.empty() ? 0 : random() % expected.size();
    if (choice == 0) {
      add(n, std::nullopt);
      expected.push_back(id(n));
    } else if (choice == 1) {
      add(n, std::nullopt, expected[at]);
      // One past the sibling for after; the before case inserts at the sibling's own index and
      // pushes it back.
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at) + 1, id(n));
    } else {
      add(n, std::nullopt, std::nullopt, expected[at]);
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), id(n));
    }
  }
  EXPECT_EQ(children_in_order(std::nullopt), expected);
  auto lock = store_->lock();
  // Two equal keys could still come out in the expected order by chance, so the keys are also
  // counted as distinct. The cast is there because the helper reads a text column.
  const auto distinct = query_text_column(lock.connection(),
                                          "SELECT CAST(count(DISTINCT position) AS TEXT) FROM memory_records");
  EXPECT_EQ(distinct.value(), std::vector<std::string>{"300"});
}

}  // namespace
}  // namespace elvast::memory
