/*
 * These tests feed whole streams to the reply cutter in pieces of a chosen size and compare the
 * replies, or the sentence of the break, with what the stream should give. The piece size must
 * make no difference to the outcome. Path encoding and decoding are checked directly.
 */
#include "devices/protocol/guest_wire.h"

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

// Every reply the cutter gives for the stream fed in pieces of `piece` bytes,
// and the sentence of the break, if any.
std::pair<std::vector<GuestReply>, std::string> cut(std::string_view stream, std::size_t piece) {
  GuestReplyCutter cutter;
  std::vector<GuestReply> replies;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    cutter.append(stream.substr(at, piece));
    // One piece may complete several replies, so the cutter is drained before more is appended.
    // NeedMore leaves the inner loop, and a break ends the whole run.
    while (true) {
      auto step = cutter.next();
      if (auto* reply = std::get_if<GuestReply>(&step)) {
        replies.push_back(*reply);
        continue;
      }
      if (auto* broken = std::get_if<GuestReplyCutter::Broken>(&step)) return {replies, broken->why};
      break;
    }
  }
  return {replies, ""};
}

TEST(GuestWireTest, CutsRepliesWithPayloadsHoweverTheStreamIsSplit) {
  // The first payload holds a newline and runs straight into the next head, so only its length can
  // end it. "+0" is a length too and is taken off the fields.
  const std::string stream = "1 OK pong\n2 OK a b +5\nhe\nlo3 ERR not_found\n4 OK +0\n";
  const std::vector<GuestReply> expected = {
      {"1", true, {"pong"}, ""}, {"2", true, {"a", "b"}, "he\nlo"}, {"3", false, {"not_found"}, ""}, {"4", true, {}, ""}};
  // The stream is shorter than 100 bytes, so the last size feeds it whole.
  for (std::size_t piece : {1, 2, 7, 100}) {
    auto [replies, broken] = cut(stream, piece);
    EXPECT_EQ(replies, expected) << piece;
    EXPECT_EQ(broken, "") << piece;
  }
}

TEST(GuestWireTest, RefusesWhatBreaksTheProtocol) {
  // Five bytes and 8192 more make a head of 8197, over the limit of 8192.
  const std::string long_head = "1 OK " + std::string(kReplyHeadLimit, 'x') + "\n";
  const struct {
    std::string stream;
    std::string why;
  } cases[] = {
      {"hello\n", "The sandbox sent an unexpected response."},
      {"x1 OK\n", "The sandbox sent an unexpected response."},
      {"99999999999999999999999 OK\n", "The sandbox sent an unexpected response."},
      {"1 MAYBE\n", "The sandbox sent an unsupported response."},
      {"1\n", "The sandbox sent an unsupported response."},
      {"1 OK +1048577\n", "The sandbox sent an oversized payload."},
      {"1 OK +99999999999999999999999\n", "The sandbox sent an oversized payload."},
      {"1 OK +12a\n", "The sandbox sent an oversized payload."},
      // Too long a head is refused whether it came in one piece or many.
      {long_head, "The sandbox sent an oversized response."},
  };
  for (const auto& test : cases) {
    for (std::size_t piece : {std::size_t{1}, test.stream.size()}) {
      EXPECT_EQ(cut(test.stream, piece).second, test.why) << test.stream.substr(0, 40) << " in pieces of " << piece;
    }
  }
}

TEST(GuestWireTest, PathsTravelPercentEncoded) {
  EXPECT_EQ(channel_percent_encode(""), "%2F");
  EXPECT_EQ(channel_percent_encode("/a b/\xC3\xA9.txt"), "%2Fa%20b%2F%C3%A9.txt");
  EXPECT_EQ(channel_percent_decode("%2Fa%20b%2F%C3%A9.txt"), "/a b/\xC3\xA9.txt");
  // None of the three "%" has two hex digits after it, so the text comes back unchanged.
  EXPECT_EQ(channel_percent_decode("%zz%4%"), "%zz%4%");
  EXPECT_EQ(channel_percent_decode("%FF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace elvast::devices
