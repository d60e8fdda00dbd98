/*
 * Runs JSON text through read_json and JsonFields together and checks both the values and the
 * exact messages. The first tests go through one sample record that mixes required, optional and
 * defaulted fields; the later ones call JsonFields directly for integer limits, containers and the
 * refusal of unknown members.
 */
#include "core/json_fields.h"

#include <gtest/gtest.h>

#include "core/try.h"

namespace elvast {
namespace {

// A record shaped like the small records the program keeps in files.
struct Sample {
  std::uint64_t launches = 0;
  std::string version;
  std::optional<std::string> shade;
  // Optional, so that false in the text stays distinct from no answer.
  std::optional<bool> enabled;
  // Falls back to "release" when the key is absent; null is an error.
  std::string role;
};

std::expected<Sample, JsonError> read_sample(std::string_view text) {
  // The fields borrow the parsed value, which read_json_record holds only until it returns, so the
  // reader copies what it needs into the sample.
  return read_json_record<Sample>(text, [](const JsonFields& fields) -> std::expected<Sample, JsonError> {
    Sample sample;
    sample.launches = TRY(fields.required<std::uint64_t>("launches"));
    sample.version = TRY(fields.required<std::string>("version"));
    sample.shade = TRY(fields.optional<std::string>("shade"));
    sample.enabled = TRY(fields.optional<bool>("enabled"));
    sample.role = TRY(fields.value_or<std::string>("role", "release"));
    return sample;
  });
}

TEST(JsonFields, ReadsARecordSkippingUnknownKeys) {
  // The sample's reader never asks for extra and does not call only, so the key must not cause a
  // failure.
  auto sample = read_sample(R"({"launches":3,"version":"1.2","shade":"sand","enabled":false,"role":"scratch","extra":[1]})");
  ASSERT_TRUE(sample) << sample.error().message;
  EXPECT_EQ(sample->launches, 3u);
  EXPECT_EQ(sample->version, "1.2");
  EXPECT_EQ(sample->shade, "sand");
  EXPECT_EQ(sample->enabled, false);
  EXPECT_EQ(sample->role, "scratch");
}

TEST(JsonFields, AbsentAndNullOptionalsReadAsNone) {
  for (const char* text : {R"({"launches":0,"version":""})", R"({"launches":0,"version":"","shade":null,"enabled":null})"}) {
    auto sample = read_sample(text);
    ASSERT_TRUE(sample) << text;
    EXPECT_EQ(sample->shade, std::nullopt);
    EXPECT_EQ(sample->enabled, std::nullopt);
    EXPECT_EQ(sample->role, "release");
  }
}

TEST(JsonFields, RefusesMissingAndMistypedFields) {
  struct Case {
    const char* text;
    const char* message;
  };
  // -1 parses as a signed integer and 1.0 as a float; neither converts to uint64_t, and both are
  // called "number" in the message. The null role shows that a defaulted field takes its fallback
  // only when the key is absent.
  const Case cases[] = {
      {R"({"version":"1"})", "\"launches\" is missing"},
      {R"({"launches":-1,"version":"1"})", "\"launches\" must be a non-negative integer, not number"},
      {R"({"launches":1.0,"version":"1"})", "\"launches\" must be a non-negative integer, not number"},
      {R"({"launches":"1","version":"1"})", "\"launches\" must be a non-negative integer, not string"},
      {R"({"launches":1,"version":null})", "\"version\" must be a string, not null"},
      {R"({"launches":1,"version":"1","enabled":"yes"})", "\"enabled\" must be true or false, not string"},
      {R"({"launches":1,"version":"1","role":null})", "\"role\" must be a string, not null"},
      {R"([1])", "expected an object, not array"},
  };
  for (const auto& [text, message] : cases) {
    auto sample = read_sample(text);
    ASSERT_FALSE(sample) << text;
    EXPECT_EQ(sample.error().message, message) << text;
  }
  // The repeated key is refused while parsing, before any field is read.
  EXPECT_FALSE(read_sample(R"({"launches":1,"version":"1","version":"2"})"));
}

TEST(JsonFields, IntegerRangesAndContainers) {
  auto value = read_json(R"({"big":18446744073709551615,"neg":-5,"f":2,"o":{"x":1},"a":[]})");
  ASSERT_TRUE(value);
  // Keeps a pointer into value, which therefore stays a named variable for the whole test.
  auto fields = *JsonFields::of(*value);
  // 18446744073709551615 is 2^64 - 1, the top of uint64_t and too large for int64_t.
  EXPECT_FALSE(fields.required<std::int64_t>("big"));
  EXPECT_EQ(fields.required<std::uint64_t>("big").value(), UINT64_MAX);
  EXPECT_EQ(fields.required<std::int64_t>("neg").value(), -5);
  EXPECT_EQ(fields.required<double>("f").value(), 2.0);
  EXPECT_EQ(fields.required<Json::object_t>("o")->size(), 1u);
  EXPECT_FALSE(fields.required<Json::object_t>("a"));
  EXPECT_TRUE(fields.required<Json::array_t>("a"));
  EXPECT_EQ(fields.required<Json>("o").value(), Json::parse(R"({"x":1})"));
}

}  // namespace
}  // namespace elvast

namespace elvast {
namespace {

TEST(JsonFields, OnlyRefusesTheFirstMemberOutsideTheList) {
  const Json value = read_json(R"({"a":1,"b":2})").value();
  auto fields = JsonFields::of(value).value();
  // A listed name the object lacks is no error: c is allowed, not demanded.
  EXPECT_TRUE(fields.only({"a", "b", "c"}));
  auto refused = fields.only({"a"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unknown member \"b\"");
}

}  // namespace
}  // namespace elvast

namespace elvast {
namespace {

TEST(JsonFields, ThirtyTwoBitIntegers) {
  // 4294967295 is 2^32 - 1, the largest value that fits; one more must fail rather than wrap to 0.
  const Json value = read_json(R"({"fits":4294967295,"beyond":4294967296,"negative":-1})").value();
  auto fields = JsonFields::of(value).value();
  EXPECT_EQ(fields.required<std::uint32_t>("fits"), 4294967295u);
  EXPECT_FALSE(fields.required<std::uint32_t>("beyond"));
  EXPECT_FALSE(fields.required<std::uint32_t>("negative"));
}

}  // namespace
}  // namespace elvast
