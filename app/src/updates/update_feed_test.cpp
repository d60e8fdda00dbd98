/*
 * Checks the feed's address rules, the reading of feed documents and the time parser on fixed
 * texts, without a server. Documents are mostly built as Json and dumped, so that their platform
 * keys can come from update_platform_keys() and fit the architecture of the build. Refusals are
 * told apart by error kind: other for an invalid document, no_release for a sound one that has
 * nothing for this computer.
 */
#include "updates/update_feed.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace elvast {
namespace {

TEST(UpdateFeedTest, AddressMustEndInLatestJson) {
  EXPECT_TRUE(parse_update_feed_url("https://downloads.example/elvast/latest.json?channel=beta#top"));
  // The match is exact: capitals, a trailing slash and a longer file name are each refused.
  for (auto refused : {"https://d.example/LATEST.JSON", "https://d.example/latest.json/", "https://d.example/mylatest.json",
                       "https://d.example/"}) {
    EXPECT_EQ(parse_update_feed_url(refused).error(), "The update address must end in /latest.json.") << refused;
  }
  EXPECT_TRUE(parse_update_feed_url("latest.json").error().starts_with("update address: "));
  EXPECT_FALSE(update_feed_config("").value().feed);
  EXPECT_FALSE(update_feed_config("https://d.example/latest.json").value().fixture_certificate);
}

TEST(UpdateFeedTest, PlaceholdersAreFilledInBothForms) {
  // Placeholders stand in both the path and the query, because a URL parser may percent-encode the
  // braces in one and leave them in the other.
  const auto feed = parse_url("https://d.example/{{target}}/{{arch}}/latest.json?v={{current_version}}&b={{bundle_type}}");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed_request_address(*feed, "0.4.1"),
            std::string("https://d.example/linux/") + std::string(kUpdateArch) + "/latest.json?v=0.4.1&b=executable");
}

// A document offering `version` under the given platforms.
std::string document(Json platforms, std::string version = "0.4.2") {
  const Json entry{{"url", "https://d.example/a"}, {"signature", "c2ln"}};
  Json doc{{"version", version}, {"platforms", Json::object()}};
  // All keys share one well-formed entry, so only the choice of keys can decide the outcome.
  for (const auto& key : platforms) doc["platforms"][key.get<std::string>()] = entry;
  return doc.dump();
}

TEST(UpdateFeedTest, ReadsTheReleaseForThisComputer) {
  const auto keys = update_platform_keys();
  // Both of this computer's keys are present with different addresses, which shows that the more
  // exact one wins, and the "v" must be gone from the version read.
  Json doc = {{"version", "v0.4.2"},
              {"notes", "Better."},
              {"pub_date", "2025-03-07T12:00:00+02:00"},
              {"platforms",
               {{keys[1], {{"url", "https://d.example/plain"}, {"signature", "b"}}},
                {keys[0], {{"url", "https://d.example/first"}, {"signature", "a"}}},
                {"windows-x86_64", {{"url", "https://d.example/other"}, {"signature", "c"}}}}}};
  auto release = read_feed_document(doc.dump(), "0.4.1");
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->version, "0.4.2");
  EXPECT_EQ(release->download_url, "https://d.example/first");
  EXPECT_EQ(release->signature, "a");
  EXPECT_EQ(release->notes, "Better.");
  EXPECT_EQ(release_date_text(*release), "1741341600");  // 10:00 UTC

  // The flat form has no `platforms`, takes its version from `name` and leaves out the date.
  Json flat = {{"name", "0.5.0"}, {"url", "https://d.example/flat"}, {"signature", "s"}};
  release = read_feed_document(flat.dump(), "0.4.1");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->download_url, "https://d.example/flat");
  EXPECT_FALSE(release_date_text(*release));
}

TEST(UpdateFeedTest, RefusesInvalidDocuments) {
  const auto keys = update_platform_keys();
  // In order: no JSON, no object, no version, a version of two parts, no signature, a relative
  // address, a date without seconds and zone, and notes that are not text.
  const std::string invalid[] = {
      "not json",
      "[]",
      R"({"url": "https://d.example/a", "signature": "s"})",
      R"({"version": "0.4", "url": "https://d.example/a", "signature": "s"})",
      R"({"version": "0.4.2", "url": "https://d.example/a"})",
      R"({"version": "0.4.2", "url": "no address", "signature": "s"})",
      R"({"version": "0.4.2", "pub_date": "2025-03-07 12:00", "url": "https://d.example/a", "signature": "s"})",
      R"({"version": "0.4.2", "notes": 3, "url": "https://d.example/a", "signature": "s"})",
      // Entries under other keys must be well-formed too.
      Json{{"version", "0.4.2"},
           {"platforms", {{keys[0], {{"url", "https://d.example/a"}, {"signature", "s"}}}, {"other", {{"url", "x"}}}}}}
          .dump(),
  };
  for (const auto& text : invalid) {
    const auto release = read_feed_document(text, "0.4.1");
    ASSERT_FALSE(release) << text;
    EXPECT_EQ(release.error().kind, UpdaterError::Kind::other) << text;
  }
  // The offered 0.1.0 is older than the running 0.4.1, yet the missing entry is still what gets
  // reported.
  const auto no_entry = read_feed_document(document(Json::array({"windows-x86_64-msi"}), "0.1.0"), "0.4.1");
  ASSERT_FALSE(no_entry);
  EXPECT_EQ(no_entry.error().kind, UpdaterError::Kind::no_release);
  EXPECT_NE(no_entry.error().message.find(keys[0]), std::string::npos) << no_entry.error().message;
}

TEST(UpdateFeedTest, ReadsRfc3339Times) {
  EXPECT_EQ(parse_rfc3339_seconds("1970-01-01T00:00:00Z"), 0);
  // The fraction is dropped and not rounded, so this stays one second before the epoch.
  EXPECT_EQ(parse_rfc3339_seconds("1969-12-31T23:59:59.999Z"), -1);
  // A leap day with a small "t"; 01:00 at -01:30 is 02:30 UTC.
  EXPECT_EQ(parse_rfc3339_seconds("2024-02-29t01:00:00-01:30"), 1709173800);
  EXPECT_EQ(parse_rfc3339_seconds("2016-12-31T23:59:60Z"), 1483228799);
  // These fail for 29 February outside a leap year, hour 24, no zone, a one-digit zone hour, no
  // seconds, month 13, and a dot without digits.
  for (auto bad : {"2025-02-29T00:00:00Z", "2025-03-07T24:00:00Z", "2025-03-07T12:00:00", "2025-03-07T12:00:00+2:00",
                   "2025-03-07T12:00Z", "2025-13-01T00:00:00Z", "2025-03-07T12:00:00.Z"}) {
    EXPECT_FALSE(parse_rfc3339_seconds(bad)) << bad;
  }
}

}  // namespace
}  // namespace elvast
