#include "core/json_writer.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(WriteJson, ValuesSortKeysByBytesRecordsKeepDeclaredOrder) {
  Json value;
  value["b"] = 1;
  value["a"] = 2;
  value["B"] = 3;
  value["\xC3\xA9"] = 4;  // bytes above ASCII sort last
  EXPECT_EQ(write_json(value).value(), "{\"B\":3,\"a\":2,\"b\":1,\"\xC3\xA9\":4}");

  OrderedJson record;
  record["version"] = "1.0";
  record["firstRun"] = 5;
  record["shade"] = nullptr;
  EXPECT_EQ(write_json(record).value(), R"({"version":"1.0","firstRun":5,"shade":null})");
}

TEST(WriteJson, PrettyFormHasTwoSpacesAndNoFinalNewline) {
  OrderedJson record;
  record["kind"] = "local";
  record["hosted"] = {{"accountId", "a"}, {"email", nullptr}};
  record["empty"] = Json::object();
  record["list"] = Json::array();
  EXPECT_EQ(write_pretty_json(record).value(),
            "{\n  \"kind\": \"local\",\n  \"hosted\": {\n    \"accountId\": \"a\",\n    \"email\": null\n  },\n"
            "  \"empty\": {},\n  \"list\": []\n}");
}

TEST(WriteJson, NumbersAndStringsRoundTrip) {
  Json value = {{"int", 1}, {"float", 1.0}, {"neg", -2}, {"text", "a\"\\\n\x01/\xE2\x82\xAC"}};
  auto text = write_json(value).value();
  EXPECT_EQ(text, "{\"float\":1.0,\"int\":1,\"neg\":-2,\"text\":\"a\\\"\\\\\\n\\u0001/\xE2\x82\xAC\"}");
  auto back = read_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
  EXPECT_TRUE((*back)["float"].is_number_float());
}

TEST(WriteJson, InvalidUtf8FailsInsteadOfThrowing) {
  Json value = {{"bad", std::string("\xFF")}};
  EXPECT_FALSE(write_json(value));
  // The failure says what the dump says, where in the text the bad byte is.
  const Json nested = {{"ok", "fine"}, {"list", Json::array({1, "caf\xC3\xA9 \xC3"})}};
  try {
    (void)nested.dump();
    ADD_FAILURE() << "the dump took a text that is not UTF-8";
  } catch (const Json::type_error& error) {
    EXPECT_EQ(write_json(nested).error().message, error.what());
  }
  EXPECT_FALSE(write_pretty_json(value));
  EXPECT_FALSE(write_json(OrderedJson{{"bad", std::string("\xC3")}}));
}

}  // namespace
}  // namespace elvast
