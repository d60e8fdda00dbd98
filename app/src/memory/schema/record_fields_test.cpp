/*
 * Tests the title, body and tag checks at their limits, with one input that just fits beside one
 * that just does not. Multi-byte letters separate limits counted in characters from the body
 * limit, which is in bytes. Absent values are passed as null pointers and JSON nulls as values,
 * since the checks treat the two differently in places.
 */
#include "memory/schema/record_fields.h"

#include <gtest/gtest.h>

#include "memory/schema/test_text.h"

namespace elvast::memory {
namespace {

TEST(RecordTitle, BlocksCarryNoTitle) {
  // null_value is default-constructed and therefore a JSON null, a sent value as opposed to the
  // null pointer.
  const Json null_value, empty(""), space(" "), number(1);
  EXPECT_EQ(check_record_title("heading", nullptr), "");
  EXPECT_EQ(check_record_title("heading", &null_value), "");
  EXPECT_EQ(check_record_title("heading", &empty), "");
  for (const Json* refused : {&space, &number}) {
    EXPECT_EQ(check_record_title("heading", refused).error(),
              api_error(400, "Blocks carry text in their body, not a title."));
  }
}

TEST(RecordTitle, RecordsNeedATrimmedTitleOfUpTo300CharactersAsSent) {
  const Json plans("  Plans  ");
  EXPECT_EQ(check_record_title("page", &plans), "Plans");
  // Each four-byte character counts once, so 1,200 bytes still make a title of 300 characters.
  const Json exactly(repeat("a", 300)), four_byte(repeat("\xF0\x9F\x98\x80", 300));
  EXPECT_EQ(check_record_title("page", &exactly), repeat("a", 300));
  EXPECT_EQ(check_record_title("page", &four_byte), repeat("\xF0\x9F\x98\x80", 300));

  // `padded` is 301 characters as sent and would fit once trimmed; its refusal shows that the
  // limit applies before trimming.
  const Json padded(" " + repeat("a", 299) + " "), spaces("   "), empty(""), number(5), null_value;
  for (const Json* refused : {&padded, &spaces, &empty, &number, &null_value}) {
    EXPECT_EQ(check_record_title("note", refused).error(),
              api_error(400, "Give the note a title of up to 300 characters."));
  }
  EXPECT_EQ(check_record_title("page", nullptr).error(),
            api_error(400, "Give the page a title of up to 300 characters."));
}

TEST(RecordBody, AtMost512KiBAsSent) {
  EXPECT_EQ(check_record_body(Json(repeat("x", 524'288))).value().size(), 524'288u);
  // Spaces and line break survive, because bodies are not trimmed.
  EXPECT_EQ(check_record_body(Json(" keep \n")), " keep \n");
  // One byte too many, null and a number share a message, as they fail the same condition.
  for (const Json& refused : {Json(repeat("x", 524'289)), Json(nullptr), Json(3)}) {
    EXPECT_EQ(check_record_body(refused).error(), api_error(400, "Text can be at most 512 KiB."));
  }
}

TEST(TagList, TrimsLowercasesAndDropsRepeats) {
  const Json tags = {"Work", " work ", "WORK", "home"};
  EXPECT_EQ(parse_tag_list(&tags), (std::vector<std::string>{"work", "home"}));
  EXPECT_EQ(parse_tag_list(nullptr), std::vector<std::string>{});
  // The spaces around the tag do not count towards its 40 characters, and the letters, two bytes
  // each, count once.
  const Json forty = {"  " + repeat("\xC3\x84", 40) + " "};  // Ä, lower-cased to ä
  EXPECT_EQ(parse_tag_list(&forty), std::vector<std::string>{repeat("\xC3\xA4", 40)});
  // Twenty entries are the most that may be sent, even when they shrink to one tag.
  const Json twenty_repeats(std::vector<std::string>(20, "same"));
  EXPECT_EQ(parse_tag_list(&twenty_repeats), std::vector<std::string>{"same"});
}

TEST(TagList, Refusals) {
  // A JSON null is refused, while the null pointer above gave an empty list.
  const Json refused[] = {Json(nullptr), Json("work"), Json::array({""}), Json::array({"   "}), Json::array({1}),
                          Json(std::vector<std::string>(21, "same")), Json::array({repeat("a", 41)})};
  for (const auto& value : refused) {
    EXPECT_EQ(parse_tag_list(&value).error(), api_error(400, "Use up to 20 tags of up to 40 characters.")) << value;
  }
}

TEST(TagFilter, AtMostFiveDistinctTags) {
  // Six entries pass because "A" becomes "a" and is dropped as a repeat before counting.
  const Json five_after_repeats = {"a", "b", "c", "d", "e", "A"};
  EXPECT_EQ(parse_tag_filter(&five_after_repeats).value().size(), 5u);
  const Json six = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(parse_tag_filter(&six).error(), api_error(400, "Filter by up to 5 tags."));
  // A malformed list keeps the message of the tag list rule, not the one about filtering.
  const Json bad = {1};
  EXPECT_EQ(parse_tag_filter(&bad).error(), api_error(400, "Use up to 20 tags of up to 40 characters."));
}

TEST(UniqueTexts, KeepsFirstAppearances) {
  EXPECT_EQ(unique_texts(Json{"page", "note", "page"}), (std::vector<std::string>{"page", "note"}));
}

}  // namespace
}  // namespace elvast::memory
