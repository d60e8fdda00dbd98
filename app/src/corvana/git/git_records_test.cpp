/*
 * Feeds hand-written git output to the readers and compares whole records, so a field that shifts
 * or goes missing shows up. It also pins down the edges: numbers at the 64-bit limit, broken
 * commit lines and the 8000-byte reach of the NUL search.
 */
#include "corvana/git/git_records.h"

#include <gtest/gtest.h>

namespace elvast::corvana {
namespace {

TEST(ParseTreeEntry, ReadsKindsIdsSizesAndWholeNames) {
  struct Case {
    std::string record;
    std::string_view folder;
    std::optional<TreeEntry> expected;
  };
  const std::string id(40, 'a');
  // The twenty nines exceed 64 bits, so that entry survives with size 0, while a record with one
  // word before the tab gives no entry at all.
  const Case cases[] = {
      {"100644 blob " + id + "     12\tname with\ttab and spaces", "",
       TreeEntry{"name with\ttab and spaces", "name with\ttab and spaces", id, "file", 12}},
      {"100755 blob " + id + " 7\trun.sh", "bin", TreeEntry{"run.sh", "bin/run.sh", id, "file", 7}},
      {"120000 blob " + id + " 9\tlink", "", TreeEntry{"link", "link", id, "link", 9}},
      {"160000 commit " + id + " -\tsub", "", TreeEntry{"sub", "sub", id, "submodule", 0}},
      {"040000 tree " + id + " -\tdocs", "a/b", TreeEntry{"docs", "a/b/docs", id, "folder", 0}},
      {"100644 tag " + id + " +5\tx", "", TreeEntry{"x", "x", id, "other", 5}},
      {"100644 blob\tbare", "", TreeEntry{"bare", "bare", "", "file", 0}},
      {"100644 blob " + id + " 99999999999999999999\tbig", "", TreeEntry{"big", "big", id, "file", 0}},
      {"100644\tsingle", "", std::nullopt},
      {"no tab here", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tree_entry(c.record, c.folder), c.expected) << c.record;
}

TEST(CommitLineCursor, ReadsRecordsAndPassesOverBrokenLines) {
  // The literals are broken after some separators because a hex escape takes every hex digit that
  // follows: "\x1fAna" would swallow the "A". The second commit has an empty parent field and no
  // subject field.
  const std::string text =
      "c1\x1fp1 p2\x1f" "Ana\x1f" "2024-01-02T03:04:05+00:00\x1fMerge it\r\n"
      "\n"
      "broken\x1fonly\x1fthree\n"
      "c2\x1f\x1f" "Bo\x1f" "2024-01-01T00:00:00+00:00\n"
      "c3\x1fp3\x1f" "Cy\x1f" "2024-01-01T00:00:00+00:00\x1fsub\x1fject";
  CommitLineCursor cursor(text);
  auto first = cursor.parse_commit_line();
  // Stops the test here if no commit came back, since the next line dereferences it.
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (CommitSummary{"c1", {"p1", "p2"}, "Ana", "2024-01-02T03:04:05+00:00", "Merge it"}));
  auto second = cursor.parse_commit_line();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (CommitSummary{"c2", {}, "Bo", "2024-01-01T00:00:00+00:00", ""}));
  auto third = cursor.parse_commit_line();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->subject, "sub");  // cut at a unit separator inside the subject
  EXPECT_FALSE(cursor.parse_commit_line());
}

TEST(ParseGitCount, AcceptsOnlyPlainDecimalWithinSixtyFourBits) {
  EXPECT_EQ(parse_git_count("42"), 42u);
  EXPECT_EQ(parse_git_count("+7"), 7u);
  EXPECT_EQ(parse_git_count("18446744073709551615"), 18446744073709551615u);
  // 18446744073709551616 is one above the largest 64-bit value, and " 1" fails because leading
  // blanks are not skipped.
  for (std::string_view bad : {"", "+", "-", "-1", "1.5", "18446744073709551616", " 1"}) {
    EXPECT_FALSE(parse_git_count(bad)) << bad;
  }
}

TEST(IsBinaryContent, LooksForNulFirstThenValidatesTheWhole) {
  EXPECT_FALSE(is_binary_content(""));
  EXPECT_FALSE(is_binary_content("plain caf\u00e9 text\n"));
  // The explicit length keeps the bytes from the NUL onward, where a plain literal conversion
  // would stop.
  EXPECT_TRUE(is_binary_content(std::string("a\0b", 3)));
  // The NUL lands at index 8000, the first byte outside the search.
  std::string late_nul(8000, 'a');
  late_nul += '\0';
  EXPECT_FALSE(is_binary_content(late_nul));  // beyond the first 8000 bytes, and valid UTF-8
  std::string late_invalid(9000, 'a');
  late_invalid += "caf\xE9";  // a single-byte code page letter
  EXPECT_TRUE(is_binary_content(late_invalid));
}

}  // namespace
}  // namespace elvast::corvana
