/*
 * Feeds a table of replies to parse_work_block and compares the shown text and the proposal of
 * each, covering good blocks, rejected ones and ones left open.
 */
#include "chat/runner/work_block.h"

#include <gtest/gtest.h>

namespace elvast::chat {
namespace {

TEST(WorkBlock, CutsTheLastCompleteBlockIntoAProposal) {
  struct Case {
    std::string reply;
    std::string text;
    Json proposal;  // null: none
  };
  const std::string block = "```elvast-work\n{\"kind\": \"create\", \"name\": \"Menu\", \"request\": \"A menu board\"}\n```";
  const Json menu = {{"kind", "create"}, {"name", "Menu"}, {"request", "A menu board"}};
  // Among the edge cases, a name of 100 letters comes back with 80, a blank project is left out, a
  // name made only of controls and a space yields no proposal, and with two blocks just the last
  // is cut.
  const Case cases[] = {
      {"I will build it.\n" + block, "I will build it.", menu},
      {block, "I am starting on that now.", menu},
      {"```elvast-work\n{\"kind\": \"delete\", \"name\": \"M\", \"request\": \"R\"}\n```", "", nullptr},
      {"First " + block + " then\n" + block + "\nAfter.", "First " + block + " then\n\nAfter.", menu},
      {"Open ```elvast-work {\"kind\": \"create\"", "Open ```elvast-work {\"kind\": \"create\"", nullptr},
      {"```elvast-work\n{\"kind\":\"change\",\"name\":\"" + std::string(100, 'n') + "\",\"request\":\"R\",\"project\":\"  \"}```",
       "I am starting on that now.", {{"kind", "change"}, {"name", std::string(80, 'n')}, {"request", "R"}}},
      {"```elvast-work\n{\"kind\":\"create\",\"name\":\"\\u0001 \\u0002\",\"request\":\"R\"}```", "", nullptr},
      {"```elvast-work\n{\"kind\":\"create\",\"name\":\"N\",\"request\":\"use ``` here\"}```", "here\"}```", nullptr},
      {"Hi ```elvast-work not json``` bye", "Hi \nbye", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_work_block(c.reply);
    EXPECT_EQ(parsed.text, c.text) << c.reply;
    // A reply without a proposal is compared as JSON null, which is how the table writes "none".
    EXPECT_EQ(parsed.proposal.value_or(nullptr), c.proposal) << c.reply;
  }
}

}  // namespace
}  // namespace elvast::chat
