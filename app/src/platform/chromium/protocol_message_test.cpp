#include "platform/chromium/protocol_message.h"

#include <gtest/gtest.h>

namespace elvast::chromium {
namespace {

// What the browser writes for a paused upload: the body's text copy as it
// decoded it, beside the exact bytes.
std::string paused_upload(std::string_view post_data) {
  return R"({"method":"Fetch.requestPaused","params":{"requestId":"interception-job-7.0","request":{"postData":")" +
         std::string(post_data) + R"(","postDataEntries":[{"bytes":"7aCA"}]}},"sessionId":"S1"})";
}

TEST(ProtocolMessageTest, TextsThatAreNoUnicodeAreReadWithReplacementCharacters) {
  struct Case {
    std::string post_data;
    std::string read_as;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"{\\\"title\\\":\\\"\\ud800\\\"}", "{\"title\":\"\xEF\xBF\xBD\"}"},  // a lone high surrogate escape
           {"\\udc00x", "\xEF\xBF\xBDx"},                                          // a lone low one
           {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},                                // a pair stays one character
           {"\\ud83d\\u0041", "\xEF\xBF\xBD" "A"},                                // a high one before no low one
           {"\\\\ud800", "\\ud800"},                                               // an escaped backslash, then letters
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},              // an encoded surrogate as raw bytes
           {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
       }) {
    auto message = parse_protocol_message(paused_upload(c.post_data));
    ASSERT_TRUE(message) << c.post_data;
    EXPECT_EQ((*message)["params"]["request"]["postData"], c.read_as) << c.post_data;
    EXPECT_EQ((*message)["params"]["request"]["postDataEntries"][0]["bytes"], "7aCA");
  }
}

TEST(ProtocolMessageTest, AMessageThatCannotBeReadStillNamesWhoWaitsForIt) {
  EXPECT_FALSE(parse_protocol_message(R"({"id":12,"result":{"value":)"));
  EXPECT_FALSE(parse_protocol_message("[1,2]"));

  auto reply = describe_unreadable(R"({"id":12,"result":{"value":)");
  EXPECT_EQ(reply.id, 12);
  EXPECT_EQ(reply.method, "");

  auto event = describe_unreadable(paused_upload("cut off") + "\"");
  EXPECT_FALSE(event.id);
  EXPECT_EQ(event.method, "Fetch.requestPaused");
  EXPECT_EQ(event.request_id, "interception-job-7.0");
  EXPECT_EQ(event.session_id, "S1");
}

}  // namespace
}  // namespace elvast::chromium
