/*
 * Pins the fixed capability table and the functions built on it against exact values: lookup,
 * access filtering, tool definitions, the tools listing, the argument schemas and the two argument
 * readers. The tests build their own contexts and JSON, so they share no state and can run in any
 * order. Several expectations name table positions or whole JSON texts, so reordering the table,
 * or rewording a quoted description, means updating them as well.
 */
#include "capabilities/capability_table.h"

#include <gtest/gtest.h>

#include "capabilities/capability_schemas.h"

namespace elvast::capabilities {
namespace {

std::vector<std::string> names_of(const ToolContext& context) { return offered_tool_names(context); }

// Indexes 3 and 8 pin table order. Comparing addresses shows that the lookup hands out the table's
// own element, not a copy.
TEST(CapabilityTable, LookupIsExactAndDotted) {
  ASSERT_EQ(capability_table().size(), 14u);
  EXPECT_EQ(find_capability("memory.read"), &capability_table()[3]);
  EXPECT_EQ(find_capability("memory.schema.save"), &capability_table()[8]);
  // The misses are the model's spelling with "_", a wrong capital, a trailing space, an empty name
  // and a bare prefix, so any loosening of the exact match shows up here.
  for (std::string_view miss : {"memory_read", "Memory.read", "memory.read ", "", "feed"}) {
    EXPECT_EQ(find_capability(miss), nullptr) << miss;
  }
  for (const Capability& capability : capability_table()) {
    EXPECT_EQ(find_capability(capability.name), &capability);
    EXPECT_EQ(model_tool_name(capability.name).find('.'), std::string::npos);
  }
  // The escape is the single ellipsis character, which takes three bytes in UTF-8; the check fails
  // if it turns into three dots or is cut off.
  EXPECT_TRUE(std::string_view(find_capability("memory.link")->description).ends_with("decision\u2026)."));
}

TEST(CapabilityTable, TheAccessLevelDecidesWhatIsOffered) {
  const std::vector<std::string> reads = {"memory.schema", "memory.search", "memory.list", "memory.read",
                                          "memory.views"};
  struct Case {
    std::string_view level;
    bool curator;
    std::size_t offered;
  };
  // Write with the curator flag offers all 14 and without it 11, so three capabilities need the
  // flag. Read gives the same 5 either way, since the flag adds nothing without write access.
  // "Write" with a capital offers none because levels are matched exactly.
  for (const Case& c : std::vector<Case>{{"write", true, 14}, {"write", false, 11}, {"read", true, 5},
                                         {"read", false, 5}, {"none", true, 0}, {"", false, 0}, {"Write", true, 0}}) {
    EXPECT_EQ(names_of(agent_tool_context("a", c.level, c.curator)).size(), c.offered) << c.level << c.curator;
  }
  // Comparing the whole vector pins the order of the names as well as the set.
  EXPECT_EQ(names_of(agent_tool_context("a", "read", true)), reads);
  const auto memory_writer = names_of(agent_tool_context("a", "write", false));
  EXPECT_TRUE(std::all_of(memory_writer.begin(), memory_writer.end(),
                          [](const std::string& n) { return n.starts_with("memory."); }));
  // The feed list only reads, yet belongs to the curator.
  EXPECT_FALSE(access_allows(agent_tool_context("a", "write", false), "curate"));
  // An access word the rule does not know is refused even to a curator with write access.
  EXPECT_FALSE(access_allows(agent_tool_context("a", "write", true), "admin"));
}

TEST(CapabilityTable, DefinitionsAndListing) {
  // The unknown name in the middle is skipped without an error, so feed.list moves up to index 1
  // of the result. Callers cannot match definitions to the names they asked for by position.
  const std::vector<std::string> asked = {"memory.read", "no.such.tool", "feed.list"};
  const auto definitions = tool_definitions(asked);
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(definitions[0]["name"], "memory_read");
  EXPECT_EQ(definitions[0]["strict"], true);
  EXPECT_EQ(definitions[0]["type"], "function");
  EXPECT_EQ(definitions[1]["name"], "feed_list");
  // The full dump pins the key order and the exact description text a model receives.
  EXPECT_EQ(definitions[0].dump(),
            R"({"description":"Read one record: its text as Markdown, its properties, its blocks with IDs and revisions, its links and where it came from.","name":"memory_read","parameters":{"additionalProperties":false,"properties":{"id":{"description":"The record ID.","type":"string"}},"required":["id"],"type":"object"},"strict":true,"type":"function"})");

  const Json listing = capabilities_json();
  ASSERT_EQ(listing.size(), 14u);
  EXPECT_EQ(listing[11]["owner"], "Feed");
  EXPECT_EQ(listing[11]["access"], "curate");
}

// Strict tool definitions need every property listed as required and extra ones forbidden. An
// optional argument is therefore still required, but its type is a pair such as ["string","null"],
// with null second.
TEST(CapabilityTable, EveryPropertyIsRequiredAndNoneIsExtra) {
  for (const Capability& capability : capability_table()) {
    const Json schema = capability.schema();
    EXPECT_EQ(schema["additionalProperties"], false) << capability.name;
    EXPECT_EQ(schema["required"].size(), schema["properties"].size()) << capability.name;
    for (const Json& name : schema["required"]) {
      const Json& property = schema["properties"][name.get<std::string>()];
      ASSERT_TRUE(property.is_object()) << capability.name << name;
      if (property["type"].is_array()) {
        EXPECT_EQ(property["type"][1], "null") << capability.name << name;
      }
      // Only "props" and "config" hold keys that cannot be listed ahead, so they alone carry an
      // additionalProperties member of their own.
      const bool free_map = name == "props" || name == "config";
      EXPECT_EQ(property.contains("additionalProperties"), free_map) << capability.name << name;
    }
  }
  EXPECT_EQ(memory_views_schema().dump(),
            R"({"additionalProperties":false,"properties":{"scope":{"type":["string","null"]}},"required":["scope"],"type":"object"})");
  EXPECT_EQ(feed_list_schema().dump(),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  // The first "properties" is the schema keyword and the second is an argument that happens to
  // have the same name; the objects in that array must be closed too.
  EXPECT_EQ(memory_schema_save_schema()["properties"]["properties"]["items"]["additionalProperties"], false);
  EXPECT_EQ(memory_search_schema()["properties"]["q"]["type"], "string");
  EXPECT_EQ(memory_update_schema()["properties"]["revision"]["type"], "string");
  EXPECT_EQ(memory_views_save_schema()["required"],
            Json::array({"scope", "id", "revision", "name", "layout", "config"}));
}

TEST(CapabilityTable, AgentEntriesOfTheToolsListing) {
  // Three cases: a main agent with write access to memory, an agent without a personality, and an
  // archived agent that would have write access if it were listed.
  const Json agents = Json::array(
      {{{"id", "main-1"}, {"name", "Tibrel"}, {"main", true}, {"personality", {{"access", {{"memory", "write"}}}}}},
       {{"id", "b-2"}, {"name", "Builder"}},
       {{"id", "c-3"}, {"status", "archived"}, {"personality", {{"access", {{"memory", "write"}}}}}}});
  const Json listing = tools_listing({agents.begin(), agents.end()}, "main-1");
  ASSERT_EQ(listing["agents"].size(), 2u);
  EXPECT_EQ(listing["agents"][0]["curator"], true);
  EXPECT_EQ(listing["agents"][0]["tools"].size(), 14u);
  // Without a personality the memory level falls back to "none", which leaves the tools empty, and
  // a missing "main" is reported as null.
  EXPECT_EQ(listing["agents"][1],
            Json({{"curator", false}, {"id", "b-2"}, {"main", nullptr}, {"memory", "none"}, {"name", "Builder"},
                  {"tools", Json::array()}}));
  // The curator is recognised by the main agent id passed in, not by the agent's own "main"
  // member: without that id the same agent drops from 14 tools to 11.
  const Json unknown_main = tools_listing({agents.begin(), agents.end()}, std::nullopt);
  EXPECT_EQ(unknown_main["agents"][0]["curator"], false);
  EXPECT_EQ(unknown_main["agents"][0]["tools"].size(), 11u);
}

TEST(CapabilityTable, ArgumentReaders) {
  const Json arguments = {{"empty", ""}, {"title", "x"}, {"five", 5}, {"none", nullptr}};
  EXPECT_EQ(text_arg(arguments, "empty"), std::nullopt);
  EXPECT_EQ(text_arg(arguments, "five"), std::nullopt);
  EXPECT_EQ(text_arg(arguments, "title"), "x");
  // Here an empty string counts as a given value, while text_arg above treats it as none.
  EXPECT_EQ(optional_text_arg(arguments, "empty", 3).value(), "");
  EXPECT_EQ(optional_text_arg(arguments, "none", 3).value(), std::nullopt);
  EXPECT_EQ(optional_text_arg(arguments, "absent", 3).value(), std::nullopt);
  EXPECT_EQ(optional_text_arg(arguments, "five", 3).error(), api_error(400, "five is text."));

  // The limit counts bytes, not characters: 100 characters of three bytes make exactly 300 and
  // pass, and one more makes 303 and fails, although that is only 101 characters.
  std::string three_byte_chars;
  for (int i = 0; i < 100; ++i) three_byte_chars += "\u20ac";
  EXPECT_TRUE(optional_text_arg(Json{{"title", three_byte_chars}}, "title", 300));
  EXPECT_EQ(optional_text_arg(Json{{"title", three_byte_chars + "\u20ac"}}, "title", 300).error(),
            api_error(400, "title is too long."));
  EXPECT_EQ(optional_text_arg(Json{{"title", std::string(301, 'a')}}, "title", 300).error(),
            api_error(400, "title is too long."));
}

}  // namespace
}  // namespace elvast::capabilities
