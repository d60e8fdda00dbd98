/*
 * Runs `parse_view_config` on configurations written as JSON text. One test compares the complete
 * defaults, one the members that each accepted input must produce, and one the exact error of each
 * refused input.
 */
#include "memory/schema/view_config.h"

#include <gtest/gtest.h>

#include "memory/schema/test_text.h"

#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// Compared as text, so the keys must stand in the alphabetical order in which `json_text` writes
// them.
constexpr std::string_view kDefaults =
    R"({"depth":2,"dir":"desc","groupBy":"none","q":"","sort":"updated","tags":[],"types":[],"visible":["type","tags","updated"]})";

TEST(ViewConfig, DefaultsForAbsentNullAndEmpty) {
  const Json null_value, empty = Json::object();
  // A null pointer, a JSON null and an empty object all mean that nothing was configured. The cast
  // gives the three list elements one pointer type.
  for (const Json* config : {static_cast<const Json*>(nullptr), &null_value, &empty}) {
    const auto normalised = parse_view_config(config);
    ASSERT_TRUE(normalised);
    EXPECT_EQ(json_text(*normalised), kDefaults);
  }
}

// Each accepted config and the members of the answer it must produce.
TEST(ViewConfig, Accepted) {
  // Sixty characters in 120 bytes, which proves that the limit on names counts characters.
  const std::string name60 = repeat("\xC3\xA9", 60);
  // The right side lists only the members a case is about. The `q` case is 198 letters and two
  // spaces, exactly 200 characters, and must come back with its spaces.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"sort":"title"})", R"({"dir":"asc","sort":"title"})"},
      {R"({"sort":"title","dir":"desc"})", R"({"dir":"desc"})"},
      {R"({"sort":"type"})", R"({"dir":"desc"})"},
      {R"({"groupBy":"prop:)" + name60 + R"("})", R"({"groupBy":"prop:)" + name60 + R"("})"},
      {R"({"groupBy":"prop:a b:c"})", R"({"groupBy":"prop:a b:c"})"},
      {R"({"groupBy":"parent"})", R"({"groupBy":"parent"})"},
      {R"({"types":["note","page","note"]})", R"({"types":["note","page"]})"},
      {R"({"visible":["links","links","prop:Status"]})", R"({"visible":["links","prop:Status"]})"},
      {R"({"visible":[]})", R"({"visible":[]})"},
      {R"({"q":" )" + repeat("q", 198) + R"( "})", R"({"q":" )" + repeat("q", 198) + R"( "})"},
      {R"({"depth":3})", R"({"depth":3})"},
      {R"({"depth":1})", R"({"depth":1})"},
      {R"({"tags":[" Work","work","HOME"]})", R"({"tags":["work","home"]})"},
  };
  for (const auto& [config_text, expected_text] : cases) {
    const Json config = Json::parse(config_text);
    const auto normalised = parse_view_config(&config);
    // `error()` is read only when the assertion fails, as the streamed part is not evaluated
    // otherwise.
    ASSERT_TRUE(normalised) << config_text << ": " << normalised.error().message;
    // Catches a missing or extra key, which the loop below would not notice because it looks only
    // at the expected members.
    EXPECT_EQ(normalised->size(), 8u);
    const Json expected = Json::parse(expected_text);
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(normalised->at(key), value) << config_text << " key " << key;
    }
  }
}

TEST(ViewConfig, RefusedByTheEarliestStep) {
  const std::string describe = "Describe the view with grouping, sort, filters and visible properties.";
  const std::string group = "Group by none, type, tag, parent or prop:<name>.";
  const std::string visible = "Choose up to 20 visible properties.";
  const std::string depth = "Graph depth is 1 to 3.";
  // Every entry is valid by itself, so only the count can cause the refusal.
  std::string twenty_one = "[";
  for (int i = 0; i < 21; ++i) twenty_one += std::string(i ? "," : "") + R"("type")";
  twenty_one += "]";
  // A null is refused for a single key, unlike a null in place of the whole configuration. The
  // last two rows hold two faults each and fix the order of the checks: `groupBy` is reported
  // before `depth`, and `depth` before `tags`.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"limit":5})", describe},
      {R"([])", describe},
      {R"("list")", describe},
      {R"({"groupBy":"prop:"})", group},
      {R"({"groupBy":"prop:)" + repeat("n", 61) + R"("})", group},
      {R"({"groupBy":"Prop:x"})", group},
      {R"({"groupBy":null})", group},
      {R"({"sort":"Title"})", "Sort by updated, created, title, type."},
      {R"({"dir":"DESC"})", "Sort ascending or descending."},
      {R"({"types":["heading"]})", "Filter by folder and item types."},
      {R"({"types":null})", "Filter by folder and item types."},
      {R"({"visible":["title"]})", visible},
      {R"({"visible":)" + twenty_one + "}", visible},
      {R"({"visible":"type"})", visible},
      {R"({"q":null})", "Filter text can be at most 200 characters."},
      {R"({"q":")" + repeat("q", 201) + R"("})", "Filter text can be at most 200 characters."},
      {R"({"depth":0})", depth},
      {R"({"depth":4})", depth},
      {R"({"depth":2.0})", depth},
      {R"({"depth":"2"})", depth},
      {R"({"depth":-1})", depth},
      {R"({"tags":["a","b","c","d","e","f"]})", "Filter by up to 5 tags."},
      {R"({"tags":[""]})", "Use up to 20 tags of up to 40 characters."},
      {R"({"groupBy":"x","depth":9})", group},
      {R"({"depth":9,"tags":["a","b","c","d","e","f"]})", depth},
  };
  for (const auto& [config_text, message] : cases) {
    const Json config = Json::parse(config_text);
    const auto normalised = parse_view_config(&config);
    ASSERT_FALSE(normalised) << config_text;
    EXPECT_EQ(normalised.error(), api_error(400, message)) << config_text;
  }
}

}  // namespace
}  // namespace elvast::memory
