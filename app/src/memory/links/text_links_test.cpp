/*
 * Checks parse_text_links on plain strings: order and repeats, malformed input, the independence
 * of the two passes, and the limits.
 */
#include "memory/links/text_links.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace elvast::memory {
namespace {

using Texts = std::vector<std::string>;
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(TextLinks, ReadsTitlesIdsAndReferencesInOrderWithoutRepeats) {
  const auto links = parse_text_links("See [[Roadmap]], [[ roadmap |the plan]], [[Roadmap]] and [[" + kId +
                                      "]]; also ((" + kId + ")) twice ((" + kId + ")).");
  // Trimming and cutting at the bar leave roadmap, which stays beside Roadmap because repeats are
  // compared exactly, case included.
  EXPECT_EQ(links.mention_titles, (Texts{"Roadmap", "roadmap"}));
  EXPECT_EQ(links.mention_ids, Texts{kId});
  EXPECT_EQ(links.reference_ids, Texts{kId});
}

TEST(TextLinks, MalformedLinksArePlainText) {
  std::string upper = kId;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The space after (( shifts the id out of place, so it is no reference. An upper-case id is not
  // taken as an id: in brackets it counts as a title, in parentheses as nothing.
  const auto links = parse_text_links("[[]] [[   ]] [[a\nb]] [[x [[Inner]] (( " + kId + ")) ((" + upper + ")) [[" +
                                      upper + "]]");
  EXPECT_EQ(links.mention_titles, (Texts{"Inner", upper}));
  EXPECT_TRUE(links.mention_ids.empty());
  EXPECT_TRUE(links.reference_ids.empty());
}

TEST(TextLinks, AnUnclosedBracketEndsOnlyTheBracketPass) {
  const auto links = parse_text_links("[[Early]] [[open ((" + kId + ")) and no closing");
  EXPECT_EQ(links.mention_titles, Texts{"Early"});
  EXPECT_EQ(links.reference_ids, Texts{kId});
}

TEST(TextLinks, EachListKeepsItsFirstHundred) {
  std::string body;
  for (int i = 0; i < 150; ++i) body += fmt::format("[[T{}]] ", i);
  const auto links = parse_text_links(body);
  ASSERT_EQ(links.mention_titles.size(), 100u);
  // Titles run from T0 to T149; the first hundred end at T99.
  EXPECT_EQ(links.mention_titles.back(), "T99");
  // One character over the 300 allowed between the brackets.
  EXPECT_EQ(parse_text_links("[[" + std::string(301, 'a') + "]]").mention_titles.size(), 0u);
}

}  // namespace
}  // namespace elvast::memory
