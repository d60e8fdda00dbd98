/*
 * Checks storing, limiting and paging messages on the real Memory store of the fixture. Tests
 * write through `append`, which takes the participant and message steps in one write transaction,
 * or set up bulk and damaged rows with raw SQL, then read back through `find_message`,
 * `page_messages` and plain counts. Sequences come from one table shared by the conversations, so
 * pages are compared by position and not by number.
 */
#include "chat/store/tables/chat_message.h"

#include "chat/store/tables/chat_test_fixture.h"

namespace elvast::chat {
namespace {

class MessageStoreTest : public ChatTablesTest {
 protected:
  std::expected<bool, ApiError> append(std::string_view conversation, std::string id, std::string body) {
    return memory().write([&](DbConnection& c) -> std::expected<bool, ApiError> {
      // `make_conversation` already added this participant; the call is repeated for the
      // participant id the message needs.
      auto participant = TRY(insert_participant(c, conversation, "person", "me"));
      return insert_message(c, "me", NewMessage{std::string(conversation), participant, id, body});
    });
  }
  std::vector<std::int64_t> page(std::string_view conversation, std::optional<std::int64_t> after,
                                 std::optional<std::int64_t> before, std::int64_t limit) {
    auto messages = memory().read([&](DbConnection& c) { return page_messages(c, conversation, after, before, limit); });
    std::vector<std::int64_t> sequences;
    for (const auto& m : messages.value()) sequences.push_back(m.sequence);
    return sequences;
  }
};

TEST_F(MessageStoreTest, TakenIdWritesNothingAndAppendChangesRevision) {
  auto a = make_conversation(1);
  auto b = make_conversation(2);
  auto before = memory().read([&](DbConnection& c) { return find_conversation(c, "me", b); }).value().revision;
  ASSERT_TRUE(append(a, uid(9), "first").value());
  // The same id in another conversation is a clash too, and the answer is the value false, not an
  // error.
  EXPECT_FALSE(append(b, uid(9), "second").value());
  auto stored = memory().read([&](DbConnection& c) { return find_message(c, uid(9)); }).value();
  EXPECT_EQ(stored->body, "first");
  EXPECT_EQ(memory().read([&](DbConnection& c) { return find_conversation(c, "me", b); }).value().revision, before);
  EXPECT_NE(memory().read([&](DbConnection& c) { return find_conversation(c, "me", a); }).value().revision, before);
}

TEST_F(MessageStoreTest, AccountTotalsLimitCountAndBytes) {
  auto id = make_conversation(1);
  // The recursion stops at i=9998, giving 9,998 empty messages; the two appends below bring the
  // account to exactly 10,000 and the third is refused.
  exec(fmt::format("INSERT INTO chat_participants VALUES('p', '{0}', 'agent', 'x');"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<9998) "
                   "INSERT INTO chat_messages(id, conversation_id, participant_id, body, bytes, refs, created_at)"
                   " SELECT 'm' || i, '{0}', 'p', '', 0, '[]', 'x' FROM n;",
                   id));
  ASSERT_TRUE(append(id, uid(10), "").value());  // the 9,999th... and the 10,000th next
  ASSERT_TRUE(append(id, uid(11), "é").value());
  auto full = append(id, uid(12), "x");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), api_error(413, "Your message storage is full. Export and delete an old conversation first."));
  // One character, two UTF-8 bytes: the column counts bytes.
  EXPECT_EQ(count(fmt::format("SELECT bytes FROM chat_messages WHERE id='{}'", uid(11))), 2);

  exec("DELETE FROM chat_messages WHERE id LIKE 'm%'");
  // With the filler gone the count is far below its limit, so bytes alone decide. 64 MiB is
  // 67,108,864: this row takes 67,108,861 and the é 2, so one more byte lands exactly on the limit
  // and the next goes past it.
  exec(fmt::format("UPDATE chat_messages SET bytes={} WHERE id='{}'", (64 << 20) - 3, uid(10)));
  EXPECT_TRUE(append(id, uid(13), "a").value());  // exactly 64 MiB
  EXPECT_FALSE(append(id, uid(14), "b"));
}

TEST_F(MessageStoreTest, UnreadableRefsReadAsEmptyList) {
  auto id = make_conversation(1);
  add_message(id, "person", "me", "hi", 5);
  exec("UPDATE chat_messages SET refs='oops'");
  auto stored = memory().read([&](DbConnection& c) { return find_message(c, uid(5)); }).value();
  EXPECT_EQ(stored->refs, Json::array());
}

TEST_F(MessageStoreTest, PagesAreAscendingWhicheverCursor) {
  auto id = make_conversation(1);
  auto other = make_conversation(2);
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(append(id, uid(100 + i), "m"));
    ASSERT_TRUE(append(other, uid(200 + i), "o"));  // interleaves the sequences
  }
  auto all = page(id, std::nullopt, std::nullopt, 100);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(page(id, std::nullopt, std::nullopt, 2), (std::vector{all[4], all[5]}));
  EXPECT_EQ(page(id, all[1], std::nullopt, 2), (std::vector{all[2], all[3]}));
  // A `before` page takes the two messages nearest below the cursor, not the first two, and still
  // returns them ascending.
  EXPECT_EQ(page(id, std::nullopt, all[3], 2), (std::vector{all[1], all[2]}));
  // Were `before` honoured as well, all[3] and later would be missing here.
  EXPECT_EQ(page(id, all[1], all[3], 10), (std::vector{all[2], all[3], all[4], all[5]}));  // after wins
  EXPECT_TRUE(page(uid(99), std::nullopt, std::nullopt, 5).empty());
}

}  // namespace
}  // namespace elvast::chat
