/*
 * Compares whole rendered texts with exact strings, so indents, blank lines and trailing spaces
 * count. The first test covers a page with nested blocks, the second covers records with files and
 * links, then embeds and queries with and without their resolved content.
 */
#include "memory/reads/plain_text.h"

#include <gtest/gtest.h>

namespace elvast::memory {
namespace {

// Passing {} as data gives null instead of an object, which the renderer reads as missing fields.
Json node(std::string_view type, std::string_view body, Json data = Json::object(), Json children = Json::array()) {
  return Json{{"type", type}, {"body", body}, {"data", std::move(data)}, {"children", std::move(children)}};
}

TEST(PlainText, RendersAPageWithItsBlocks) {
  const Json tree = {{"type", "page"},
                     {"title", "T"},
                     {"body", ""},
                     {"children",
                      {node("heading", "H", {{"level", 1}}), node("numbered", "one"), node("numbered", "two"),
                       node("bullet", "b", {}, {node("bullet", "child")}), node("checklist", "done", {{"checked", true}}),
                       node("checklist", "open", {{"checked", "true"}}), node("code", "x\ny", {{"language", "L"}}),
                       node("divider", ""), node("numbered", "again"), node("heading", "Deep", {{"level", 3}})}}};
  EXPECT_EQ(record_plain_text(tree),
            "# T\n\n## H\n1. one\n2. two\n- b\n  - child\n- [x] done\n- [ ] open\n```L\nx\ny\n```\n---\n1. again\n#### Deep");
}

TEST(PlainText, RecordsFilesLinksEmbedsAndQueries) {
  // The four trailing line feeds of the body disappear in the final trim.
  const Json file = {{"type", "file"}, {"title", "F"}, {"body", "text\n\n\n\n"},
                     {"blob", {{"fileName", "a.pdf"}, {"mime", "application/pdf"}, {"bytes", 2'500'000}}}};
  EXPECT_EQ(record_plain_text(file), "# F\n\n[file: a.pdf \u00b7 application/pdf \u00b7 2.5 MB]\n\ntext");
  const Json link = {{"type", "link"}, {"title", "L"}, {"data", {{"url", "https://x.org/"}}}};
  EXPECT_EQ(record_plain_text(link), "# L\n\n<https://x.org/>");
  // The children are records, not blocks, so each becomes one link line.
  const Json folder = {{"type", "folder"},
                       {"title", "Box"},
                       {"children",
                        {{{"type", "page"}, {"title", "P"}},
                         {{"type", "image"}, {"title", "I"}, {"blob", {{"mime", "image/png"}}}}}}};
  EXPECT_EQ(record_plain_text(folder), "# Box\n\n[[P]]\n[[I]] (image/png)");
  Json embed = node("embed", "", {{"target", "t-1"}});
  EXPECT_EQ(record_plain_text(embed), "> ((t-1))");
  // The empty middle line is still quoted, as "> " with its trailing space.
  embed["embedded"] = {{"text", "# E\n\nbody"}};
  EXPECT_EQ(record_plain_text(embed), "> # E\n> \n> body");
  Json query = node("query", "");
  EXPECT_EQ(record_plain_text(query), "Query: 0 records");
  query["results"] = Json::array({{{"title", "A"}}});
  // The body "q\n" gives two quoted lines. The second keeps its trailing space because the query's
  // lines follow it, so the final trim does not reach it.
  EXPECT_EQ(record_plain_text(Json{{"type", "quote"}, {"body", "q\n"}, {"children", {query}}}),
            "> q\n> \n  Query: 1 records\n  - [[A]]");
}

}  // namespace
}  // namespace elvast::memory
