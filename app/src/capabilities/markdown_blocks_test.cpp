/*
 * Feeds Markdown strings to markdown_blocks and compares the block trees it returns with
 * hand-built JSON. One table covers how lines are classified and joined, and two further tests
 * cover nesting and its depth limit. Most checks compare whole JSON values, so a stray or absent
 * "data" or "children" key fails them just as a wrong body does.
 */
#include "capabilities/markdown_blocks.h"

#include <gtest/gtest.h>

namespace elvast::capabilities {
namespace {

// Gathers the blocks into one JSON array, so that no blocks compares equal to Json::array() and
// nested children are compared along with their parents.
Json read(std::string_view text) {
  Json list = Json::array();
  for (Json& block : markdown_blocks(text)) list.push_back(std::move(block));
  return list;
}

Json para(std::string_view body) { return {{"type", "paragraph"}, {"body", body}}; }
Json bullet(std::string_view body) { return {{"type", "bullet"}, {"body", body}}; }

struct Case {
  std::string_view text;
  Json expected;
};

TEST(MarkdownBlocks, LinesBecomeBlocks) {
  const Json divider = {{"type", "divider"}};
  // The rows sit in pairs around a limit. Six marks still make a heading, held at level 3, while
  // seven make a paragraph. "- - -" is a divider although it starts like a bullet. A fence opened
  // with four backticks ends at the line of three, so the second line of four stays in the body.
  // An unclosed fence runs to the end of the text.
  const std::vector<Case> cases = {
      {"", Json::array()},
      {"\n  \n\t\n", Json::array()},
      {"a\rb", Json::array({{{"type", "paragraph"}, {"body", "a\nb"}}})},
      {"one\r\n\r\ntwo\n", Json::array({para("one"), para("two")})},
      {"# Word", Json::array({{{"type", "heading"}, {"body", "Word"}, {"data", {{"level", 1}}}}})},
      {"###### Deep  ", Json::array({{{"type", "heading"}, {"body", "Deep"}, {"data", {{"level", 3}}}}})},
      {"####### x", Json::array({para("####### x")})},
      {"#x", Json::array({para("#x")})},
      {"  # x", Json::array({para("  # x")})},
      {"#", Json::array({para("#")})},
      {"---\n***\n___\n- - -\n * * * ", Json::array({divider, divider, divider, divider, divider})},
      {"--", Json::array({para("--")})},
      {"-a-", Json::array({para("-a-")})},
      {"1. one\n2) two", Json::array({{{"type", "numbered"}, {"body", "one"}}, {{"type", "numbered"}, {"body", "two"}}})},
      {"1.2 x", Json::array({para("1.2 x")})},
      {"1.", Json::array({para("1.")})},
      {"-", Json::array({para("-")})},
      {"-word", Json::array({para("-word")})},
      {"- ", Json::array({bullet("")})},
      {"- [ ] todo\n* [x] done\n+ [X] Done", Json::array({{{"type", "checklist"}, {"body", "todo"}, {"data", {{"checked", false}}}},
                                                    {{"type", "checklist"}, {"body", "done"}, {"data", {{"checked", true}}}},
                                                    {{"type", "checklist"}, {"body", "Done"}, {"data", {{"checked", true}}}}})},
      {"- [x]", Json::array({bullet("[x]")})},
      {"- [ ]  spaced", Json::array({{{"type", "checklist"}, {"body", " spaced"}, {"data", {{"checked", false}}}}})},
      {"> one\n>two\n>", Json::array({{{"type", "quote"}, {"body", "one\ntwo\n"}}})},
      {"line\n  indented", Json::array({para("line\n  indented")})},
      {"text\n> quote\nafter", Json::array({para("text"), {{"type", "quote"}, {"body", "quote"}}, para("after")})},
      {"```c++ 1!\nint x;\n\n```", Json::array({{{"type", "code"}, {"body", "int x;\n"}, {"data", {{"language", "c++1"}}}}})},
      {"```\nplain\n```", Json::array({{{"type", "code"}, {"body", "plain"}}})},
      {"```\n\n- not a list\n", Json::array({{{"type", "code"}, {"body", "\n- not a list\n"}}})},
      {"````\nx\n````\n```\ny", Json::array({{{"type", "code"}, {"body", "x\n````"}}, para("y")})},
      {"```\n```", Json::array({{{"type", "code"}, {"body", ""}}})},
      {"Say *this* [link](x)", Json::array({para("Say *this* [link](x)")})},
  };
  // The rows have no names, so the failing input itself is printed.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(MarkdownBlocks, ItemsNestByIndentation) {
  Json c = bullet("c");
  Json b = bullet("b");
  // Json::array copies its elements, so the tree is built from the innermost item outwards; a
  // child added to b after a has taken its copy would not show in a.
  b["children"] = Json::array({c});
  Json a = bullet("a");
  a["children"] = Json::array({b});
  EXPECT_EQ(read("- a\n  - b\n    - c\n- d"), Json::array({a, bullet("d")}));

  // A blank line keeps the list; a paragraph ends it.
  Json parent = bullet("p");
  parent["children"] = Json::array({bullet("child")});
  EXPECT_EQ(read("- p\n\n  - child"), Json::array({parent}));
  // "q" is indented by two spaces but comes out at the top, as the paragraph left no open item to
  // hold it.
  EXPECT_EQ(read("- p\ntext\n  - q"), Json::array({bullet("p"), para("text"), bullet("q")}));
  // A tab counts two.
  EXPECT_EQ(read("- p\n\t- child"), Json::array({parent}));
}

TEST(MarkdownBlocks, AnItemBelowEightLevelsStartsAtTheTop) {
  std::string text;
  // Item i is indented by 2 * i spaces, one level deeper than the item before it. Items 0 to 7
  // fill the eight levels, and item 8, with 16 spaces, is the one that goes back to the top.
  for (int i = 0; i < 9; ++i) text += std::string(2 * static_cast<std::size_t>(i), ' ') + "- " + std::to_string(i) + "\n";
  const Json blocks = read(text);
  ASSERT_EQ(blocks.size(), 2u);
  const Json* level = &blocks[0];
  // Seven steps lead from item 0 to item 7. The const operator[] cannot add an absent key, so
  // "children" is asserted before each step.
  for (int depth = 1; depth < 8; ++depth) {
    ASSERT_TRUE(level->contains("children")) << depth;
    level = &(*level)["children"][0];
  }
  EXPECT_EQ((*level)["body"], "7");
  EXPECT_FALSE(level->contains("children"));
  EXPECT_EQ(blocks[1], bullet("8"));
}

}  // namespace
}  // namespace elvast::capabilities
