#include "devices/protocol/sandbox_files.h"

#include <string>

#include <gtest/gtest.h>

#include "devices/protocol/guest_channel.h"
#include "devices/protocol/test_guest.h"

namespace elvast::devices {
namespace {

std::string entry_lines(std::size_t count) {
  std::string lines;
  for (std::size_t entry = 0; entry < count; ++entry) lines += "f 1 0 x" + std::to_string(entry) + "\n";
  return lines;
}

// A listing says it is truncated exactly when entries of the folder lie
// beyond it: a page that ends before the folder does is truncated even when
// it is full, since a walk of the folder (a run bringing its work back) pages
// on only while it is.
TEST(SandboxFiles, AListingIsTruncatedWhileEntriesLieBeyondIt) {
  struct Case {
    std::uint64_t offset;
    std::string fields;  // total, guest's own truncated flag
    std::size_t sent;
    bool truncated;
  };
  const Case cases[] = {
      {0, "700 0", 500, true},     // a full page of a larger folder
      {500, "700 0", 200, false},  // its last page
      {0, "300 0", 300, false},    // the whole folder
      {0, "300 0", 200, true},     // fewer than the folder holds
      {0, "2000 1", 500, true},    // the guest listed only part of it
      {2000, "2000 1", 0, true},   // past what the guest lists
  };
  for (const auto& [offset, fields, sent, truncated] : cases) {
    const std::string lines = entry_lines(sent);
    testing::ScriptedGuestChannel guest([&](std::string_view request) {
      if (!request.starts_with("LS ")) return std::string(" OK\n");
      return " OK " + fields + " +" + std::to_string(lines.size()) + "\n" + lines;
    });
    auto channel = open_guest_channel(guest.connector());
    ASSERT_TRUE(channel) << channel.error().message;
    auto page = sandbox_list_dir(**channel, "", offset, kSandboxListLimit);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ((*page)["truncated"], truncated) << offset << " " << fields << " " << sent;
    EXPECT_EQ((*page)["entries"].size(), sent);
  }
}

// A guest's times are any 64-bit number: each is written as a time of the
// years 0000 to 9999, the farthest ones held at those ends, since a year past
// them has no such text and the seconds of the farthest overflow the
// calendar's own arithmetic.
TEST(SandboxFiles, AGuestsTimesAreWrittenWithinTheYearsATimeTextHolds) {
  struct Case {
    std::string_view seconds;
    std::string_view text;
  };
  const Case cases[] = {
      {"0", "1970-01-01T00:00:00Z"},
      {"1700000000", "2023-11-14T22:13:20Z"},
      {"-1", "1969-12-31T23:59:59Z"},
      {"253402300799", "9999-12-31T23:59:59Z"},
      {"9223372036854775807", "9999-12-31T23:59:59Z"},
      {"-62167219200", "0000-01-01T00:00:00Z"},
      {"-9223372036854775808", "0000-01-01T00:00:00Z"},
      {"soon", "1970-01-01T00:00:00Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(unix_seconds_text(seconds), text) << seconds;
}

// A guest answers a listing of 500 entries with every line a megabyte
// holds: the page keeps what was asked for, so one listing never takes this
// program tens of megabytes to hold.
TEST(SandboxFiles, AListingKeepsNoMoreEntriesThanItAskedFor) {
  std::string lines;
  while (lines.size() + 8 <= kReplyPayloadLimit) lines += "f 1 0 x\n";
  testing::ScriptedGuestChannel guest([&](std::string_view request) {
    if (!request.starts_with("LS ")) return std::string(" OK\n");
    return " OK 131072 0 +" + std::to_string(lines.size()) + "\n" + lines;
  });
  auto channel = open_guest_channel(guest.connector());
  ASSERT_TRUE(channel) << channel.error().message;
  auto page = sandbox_list_dir(**channel, "", 0, kSandboxListLimit);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((*page)["entries"].size(), kSandboxListLimit);
  EXPECT_EQ((*page)["total"], 131'072);
  EXPECT_EQ((*page)["truncated"], true);
}

}  // namespace
}  // namespace elvast::devices
