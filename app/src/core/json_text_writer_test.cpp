#include "core/json_text_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace elvast {
namespace {

std::string written_string(std::string_view text) {
  JsonTextWriter out;
  out.string(text);
  return out.take();
}

// Strings are escaped exactly as a value's dump escapes them, wherever the
// character falls against the runs of bytes the writer looks at in one go.
TEST(JsonTextWriter, StringsAreEscapedAsAValueDumpsThem) {
  std::vector<std::string> specials = {"\"", "\\", "/", "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8C\xB1"};
  for (int c = 0; c < 0x20; ++c) specials.emplace_back(1, static_cast<char>(c));
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 33; ++at) {
      const std::string text = std::string(at, 'a') + special + std::string(33 - at, 'b');
      ASSERT_EQ(written_string(text), Json(text).dump()) << "byte " << static_cast<int>(special[0]) << " at " << at;
    }
  }
  for (const std::string text : {"", "x", "plain text longer than sixteen bytes", "\"\"\\\\\n\n\t", "\x1F\x20\x21",
                                 "\xC2\x80\xC2\x9F\xEF\xBF\xBF sixteen and more bytes \n"}) {
    EXPECT_EQ(written_string(text), Json(text).dump()) << text;
  }
}

TEST(JsonTextWriter, NestedValuesAreWrittenAsTheirDump) {
  JsonTextWriter out;
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.number(std::numeric_limits<std::int64_t>::min());
  out.number(0);
  out.number(std::numeric_limits<std::int64_t>::max());
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.boolean(true);
  out.boolean(false);
  out.null();
  out.end_array();
  out.key("b");
  out.value(Json{{"y", 1.5}, {"x", Json::array({"s", nullptr})}});
  out.key("c");
  out.raw(R"([1,{"k":"v"}])");
  out.key("d");
  out.string(std::string(300, 'f'));  // past the first stretch of room
  out.end_object();
  const Json expected = {{"a", Json::array({std::numeric_limits<std::int64_t>::min(), 0,
                                             std::numeric_limits<std::int64_t>::max(), Json::object(),
                                             Json::array(), true, false, nullptr})},
                         {"b", {{"x", Json::array({"s", nullptr})}, {"y", 1.5}}},
                         {"c", Json::array({1, {{"k", "v"}}})},
                         {"d", std::string(300, 'f')}};
  EXPECT_EQ(out.text(), expected.dump());
  EXPECT_EQ(out.take(), expected.dump());
  EXPECT_EQ(out.text(), "");

  // Values written one after another with no separator between them.
  out.begin_array();
  out.end_array();
  out.next_value();
  out.string("x");
  EXPECT_EQ(out.take(), R"([]"x")");
}

// A built value is walked rather than dumped, and must still come out as its
// dump, escaped keys and every kind of number included.
TEST(JsonTextWriter, BuiltValuesComeOutAsTheirDump) {
  const Json value = {{"plain", "text"},
                      {"key \"with\" \\escapes\n", Json::array({"\x01\x1F", "caf\xC3\xA9 \xF0\x9F\x8C\xB1"})},
                      {"numbers", Json::array({-7, std::uint64_t{18446744073709551615u}, 0.1, -2.5e300, 1e-7})},
                      {"empty", Json::object()},
                      {"nested", {{"list", Json::array({Json::array(), nullptr, true, false})}}}};
  JsonTextWriter out;
  out.begin_array();
  out.value(value);
  out.value(Json("x"));
  out.end_array();
  EXPECT_EQ(out.take(), Json::array({value, "x"}).dump());
}

TEST(JsonTextWriter, ABuiltTextThatIsNotUtf8ThrowsAsItsDumpDoes) {
  for (const Json& value : {Json("ok \xC3"), Json({{"a\xFF", 1}}), Json::array({"x", "\xED\xA0\x80"})}) {
    JsonTextWriter out;
    EXPECT_THROW(out.value(value), Json::type_error) << value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace elvast
