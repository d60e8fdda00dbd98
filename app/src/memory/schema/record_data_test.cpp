/*
 * Feeds check_record_data with tables of a type, the JSON text of its data and the expected
 * outcome. run folds success and refusal into one string, so a single comparison in expect_cases
 * covers both. The tests go type by type and include inputs that break two rules at once, which
 * pins the order of the checks as well as their messages.
 */
#include "memory/schema/record_data.h"

#include <gtest/gtest.h>

#include "memory/schema/test_text.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// Lower-case on purpose: the embed test makes an upper-case copy of it and expects that to be
// refused.
constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Missing `data` and the text "null" are separate inputs: the first becomes a null pointer, the
// second a JSON null.
struct Case {
  std::string type;
  std::optional<std::string> data;  // JSON text; none: the member is absent
  std::string expected;             // compact stored text, or the refusal message
};

// Answers the stored object as compact text or the refusal's message; the status code of a refusal
// is not compared.
std::string run(const Case& c) {
  std::optional<Json> data;
  if (c.data) data = Json::parse(*c.data);
  const auto result = check_record_data(c.type, data ? &*data : nullptr);
  return result ? json_text(*result) : result.error().message;
}

void expect_cases(const std::vector<Case>& cases) {
  // The type and input are printed with a mismatch, and the loop goes on to the remaining cases.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.type << " " << c.data.value_or("(absent)");
}

// The array and the number show that data must be an object even where nothing may be in it. The
// last case shows that an unlisted type gets the same treatment as a page.
TEST(RecordData, TypesWithoutStructuralFields) {
  expect_cases({
      {"page", std::nullopt, "{}"},
      {"page", "null", "{}"},
      {"page", "{}", "{}"},
      {"page", R"({"language":"c"})", "A page has no structural fields."},
      {"paragraph", "[]", "A paragraph has no structural fields."},
      {"paragraph", "5", "A paragraph has no structural fields."},
      {"elvast.custom", R"({"a":1})", "A elvast.custom has no structural fields."},
  });
}

TEST(RecordData, CodeHeadingAndChecklist) {
  // Thirty two-byte letters, 60 bytes in all, so a limit counted in bytes would refuse them.
  const std::string lang30 = repeat("\xC3\xA9", 30);
  expect_cases({
      {"code", std::nullopt, "{}"},
      {"code", R"({"language":""})", "{}"},
      {"code", R"({"language":")" + lang30 + R"("})", R"({"language":")" + lang30 + R"("})"},
      {"code", R"({"language":")" + repeat("x", 31) + R"("})", "Use a short language name."},
      {"code", R"({"language":null})", "Use a short language name."},
      {"code", R"({"lang":"c"})", "Code blocks have a language."},
      {"code", "[]", "Code blocks have a language."},
      {"heading", std::nullopt, R"({"level":1})"},
      {"heading", "{}", R"({"level":1})"},
      {"heading", R"({"level":3})", R"({"level":3})"},
      {"heading", R"({"level":2.0})", "Heading levels are 1, 2 or 3."},
      {"heading", R"({"level":0})", "Heading levels are 1, 2 or 3."},
      {"heading", R"({"level":"2"})", "Heading levels are 1, 2 or 3."},
      {"heading", R"({"size":2})", "Headings have a level."},
      {"checklist", std::nullopt, R"({"checked":false})"},
      {"checklist", R"({"checked":true})", R"({"checked":true})"},
      {"checklist", R"({"checked":null})", "A to-do is checked or not."},
      {"checklist", R"({"checked":1})", "A to-do is checked or not."},
      {"checklist", R"({"done":true})", "To-dos have a checked state."},
  });
}

// Covers lower-casing of scheme and host, removal of the default port, resolution of dot segments
// and the ASCII form of an international host name. Relative addresses and other schemes share one
// refusal with missing and non-text ones.
TEST(RecordData, LinkAddressesAreNormalisedOrRefused) {
  const std::string need = "Links need an http or https address.";
  const std::string long_address = "https://example.com/" + repeat("a", 2000 - 20);
  ASSERT_EQ(long_address.size(), 2000u);
  expect_cases({
      {"link", R"({"url":"HTTPS://Example.COM"})", R"({"url":"https://example.com/"})"},
      {"link", R"({"url":"http://example.com:80/a/./b/../c?x=1#f"})", R"({"url":"http://example.com/a/c?x=1#f"})"},
      {"link", R"({"url":"https://b\u00fccher.example/"})", R"({"url":"https://xn--bcher-kva.example/"})"},
      {"link", R"({"url":")" + long_address + R"("})", R"({"url":")" + long_address + R"("})"},
      {"link", R"({"url":")" + long_address + R"(a"})", need},
      {"link", R"({"url":"example.com"})", need},
      {"link", R"({"url":"ftp://example.com/"})", need},
      {"link", R"x({"url":"javascript:alert(1)"})x", need},
      {"link", R"({"url":5})", need},
      {"link", "{}", need},
      {"link", std::nullopt, need},
      {"link", R"({"url":"https://example.com","title":"x"})", "Links have an address."},
  });
}

TEST(RecordData, Embeds) {
  std::string upper(kUuid);
  // The cast to unsigned char is required because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expect_cases({
      {"embed", R"({"target":")" + std::string(kUuid) + R"("})", R"({"target":")" + std::string(kUuid) + R"("})"},
      {"embed", R"({"target":")" + upper + R"("})", "Name the embedded record by its ID."},
      {"embed", "{}", "Name the embedded record by its ID."},
      {"embed", R"({"target":null})", "Name the embedded record by its ID."},
      {"embed", R"({"target":")" + std::string(kUuid) + R"(","x":1})", "An embed shows one record."},
  });
}

TEST(RecordData, QueryBlocks) {
  // Keys stand in alphabetical order because the JSON object sorts them, whatever order they were
  // set in. parentId has no default and is missing.
  const std::string defaults = R"({"query":{"limit":20,"q":"","sort":"updated","tags":[],"types":[]}})";
  const std::string describe = "Describe the query with types, tags, text, a folder, a sort and a limit.";
  const std::string limit = "A query shows 1 to 50 records.";
  // The full query shows each normalisation at once: the second "page" goes, "A" and "a" merge
  // into one tag, and the spaces in " x " stay. A limit of 0 beside the unknown key "where"
  // reports the key, since keys are checked first; beside a bad tag it reports the limit. 10.0 is
  // refused although its value is whole.
  expect_cases({
      {"query", std::nullopt, defaults},
      {"query", R"({"query":null})", defaults},
      {"query", R"({"query":{"types":["page","note","page"],"limit":50,"parentId":")" + std::string(kUuid) +
                    R"(","sort":"title","q":" x ","tags":["A","a","b","c","d","e"]}})",
       R"({"query":{"limit":50,"parentId":")" + std::string(kUuid) +
           R"(","q":" x ","sort":"title","tags":["a","b","c","d","e"],"types":["page","note"]}})"},
      {"query", R"({"query":{},"x":1})", "A query block holds one query."},
      {"query", R"({"query":"recent"})", describe},
      {"query", R"({"query":[]})", describe},
      {"query", R"({"query":{"limit":0,"where":1}})", describe},
      {"query", R"({"query":{"types":["paragraph"]}})", "A query lists folders and items."},
      {"query", R"({"query":{"types":null}})", "A query lists folders and items."},
      {"query", R"({"query":{"q":null}})", "Query text can be at most 200 characters."},
      {"query", R"({"query":{"q":")" + repeat("q", 201) + R"("}})", "Query text can be at most 200 characters."},
      {"query", R"({"query":{"parentId":"folder"}})", "Name the folder by its ID."},
      {"query", R"({"query":{"sort":"rank"}})", "Sort by updated, created, title, type."},
      {"query", R"({"query":{"limit":0}})", limit},
      {"query", R"({"query":{"limit":51}})", limit},
      {"query", R"({"query":{"limit":10.0}})", limit},
      {"query", R"({"query":{"limit":"10"}})", limit},
      {"query", R"({"query":{"limit":0,"tags":[1]}})", limit},
      {"query", R"({"query":{"tags":["a","b","c","d","e","f"]}})", "Filter by up to 5 tags."},
  });
}

}  // namespace
}  // namespace elvast::memory
