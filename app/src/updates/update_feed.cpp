/*
 * Builds the address to ask for updates and turns the JSON answer into one release for this
 * computer. read_feed_document runs the body through the version, notes, date and platform entry
 * in that order, and the first problem ends the reading with an UpdaterError. Problems in the
 * document are of kind other; a sound document without an entry for this computer is no_release,
 * so callers can tell the two apart. The version offered is not compared with the running one
 * here. The functions share no state, and dates are computed by hand, without the system's time
 * zone.
 */
#include "updates/update_feed.h"

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/try.h"

namespace elvast {
namespace {

std::unexpected<UpdaterError> invalid_document(std::string detail) {
  return std::unexpected(UpdaterError{UpdaterError::Kind::other, fmt::format("the update feed is invalid: {}", detail)});
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty, as an empty text matches everywhere.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// An optional text member: absent and null are none, any other type fails.
std::expected<std::optional<std::string>, UpdaterError> optional_text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return invalid_document(fmt::format("`{}` must be text", key));
  return it->get<std::string>();
}

// `where` brings its own trailing space: "platform `x` " gives "platform `x` lacks `url`", and an
// empty one gives "lacks `url`". A member that is present but empty counts as given.
std::expected<std::string, UpdaterError> required_text(const Json& object, std::string_view key,
                                                       std::string_view where) {
  auto text = TRY(optional_text(object, key));
  if (!text) return invalid_document(fmt::format("{}lacks `{}`", where, key));
  return std::move(*text);
}

// Parsing serves only as a check; the text is handed back as the feed wrote it.
std::expected<std::string, UpdaterError> absolute_address(std::string text, std::string_view where) {
  if (!parse_url(text)) return invalid_document(fmt::format("{}`url` is not an absolute address", where));
  return text;
}

struct PlatformEntry {
  std::string url;
  std::string signature;
};

std::expected<PlatformEntry, UpdaterError> read_entry(const Json& object, std::string_view where) {
  if (!object.is_object()) return invalid_document(fmt::format("{}is not an object", where));
  PlatformEntry entry;
  entry.url = TRY(absolute_address(TRY(required_text(object, "url", where)), where));
  entry.signature = TRY(required_text(object, "signature", where));
  return entry;
}

// Every entry must be well-formed; the first of this computer's keys decides.
std::expected<PlatformEntry, UpdaterError> choose_entry(const Json& document) {
  const auto platforms = document.find("platforms");
  // Without `platforms`, or with null there, the document itself is the entry, with `url` and
  // `signature` at its top level.
  if (platforms == document.end() || platforms->is_null()) return read_entry(document, "the feed ");
  if (!platforms->is_object()) return invalid_document("`platforms` must be an object");
  for (const auto& [key, value] : platforms->items()) TRY(read_entry(value, fmt::format("platform `{}` ", key)));
  // The more exact key comes first: "linux-x86_64-executable" wins over "linux-x86_64" when the
  // feed has both. The chosen entry has passed the loop above, so its empty `where` does not reach
  // a message.
  for (const auto& key : update_platform_keys()) {
    if (platforms->contains(key)) return read_entry(platforms->at(key), "");
  }
  // A feed that publishes only other systems' releases has no release for
  // this computer, which is said as such rather than as a broken feed.
  const auto keys = update_platform_keys();
  return std::unexpected(UpdaterError{
      UpdaterError::Kind::no_release,
      fmt::format("the platform `{}` or `{}` was not found in the feed's `platforms` object", keys[0], keys[1])});
}

std::expected<SemanticVersion, UpdaterError> document_version(const Json& document) {
  auto text = TRY(optional_text(document, "version"));
  // `name` is read only when `version` is absent or null; a `version` of another type has already
  // failed.
  if (!text) text = TRY(optional_text(document, "name"));
  if (!text) return invalid_document("it lacks `version`");
  auto version = parse_semantic_version(without_leading_v(*text));
  if (!version) return invalid_document(fmt::format("`version` is not a semantic version ({})", version.error()));
  return std::move(*version);
}

// Takes exactly `count` digits, with no sign or space, and fails rather than read past the end.
// `value` may hold a partial number after a failure.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; the time parser tests the month before it
// calls this.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from 1 March, which puts the leap day at the end of the year, so January and
  // February belong to the year before.
  year -= month <= 2;
  // Division rounds towards zero, so years below zero are shifted by 399 first: -1 gives era -1
  // and year 399 of it.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // March counts as month 0. The fraction gives the days before each month: 0 for March, 31 for
  // April, 61 for May.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // that date the era is 4, the year 369 and the day 306, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::array<std::string, 2> update_platform_keys() {
  const std::string base = fmt::format("{}-{}", kUpdateTarget, kUpdateArch);
  return {fmt::format("{}-{}", base, kUpdateBundleType), base};
}

std::expected<Url, std::string> parse_update_feed_url(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return std::unexpected(fmt::format("update address: \"{}\" is not an absolute address", address));
  // The slash is part of the test, so "/mylatest.json" is refused. Query and fragment are not in
  // the path and may follow.
  if (!url->pathname().ends_with("/latest.json")) return std::unexpected("The update address must end in /latest.json.");
  return std::move(*url);
}

std::expected<UpdateFeedConfig, std::string> update_feed_config(std::string_view address) {
  if (address.empty()) return UpdateFeedConfig{};
  return UpdateFeedConfig{TRY(parse_update_feed_url(address)), std::nullopt};
}

std::string feed_request_address(const Url& feed, std::string_view current_version) {
  std::string address = feed.href();
  const std::pair<std::string_view, std::string_view> values[] = {{"current_version", current_version},
                                                                 {"target", kUpdateTarget},
                                                                 {"arch", kUpdateArch},
                                                                 {"bundle_type", kUpdateBundleType}};
  for (const auto& [name, value] : values) {
    // Doubled braces are fmt's escape for one, so this pattern comes out as "{{target}}" for the
    // name target.
    replace_all(address, fmt::format("{{{{{}}}}}", name), value);
    replace_all(address, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return address;
}

std::optional<std::string> release_date_text(const UpdateRelease& release) {
  if (!release.published) return std::nullopt;
  return std::to_string(*release.published);
}

std::expected<UpdateRelease, UpdaterError> read_feed_document(std::string_view body, std::string_view current) {
  auto document = read_json(body);
  if (!document) return invalid_document(fmt::format("it is not JSON ({})", document.error().message));
  if (!document->is_object()) return invalid_document("it is not a JSON object");
  UpdateRelease release;
  release.version = TRY(document_version(*document)).text();
  release.current = std::string(current);
  release.notes = TRY(optional_text(*document, "notes"));
  // A missing date is accepted, but one that cannot be read refuses the whole document.
  if (auto date = TRY(optional_text(*document, "pub_date"))) {
    release.published = parse_rfc3339_seconds(*date);
    if (!release.published) return invalid_document(fmt::format("`pub_date` \"{}\" is not an RFC 3339 time", *date));
  }
  auto entry = TRY(choose_entry(*document));
  release.download_url = std::move(entry.url);
  release.signature = std::move(entry.signature);
  return release;
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The shortest valid text, "1970-01-01T00:00:00Z", has 20 characters, so the length test also
  // keeps the fixed positions below within bounds.
  if (text.size() < 20 || !read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) ||
      text[7] != '-' || !read_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Finding no other character means that the text ends in the fraction and has no zone;
    // stopping right behind the dot means no digits. The fraction itself is dropped.
    const std::size_t digits = text.find_first_not_of("0123456789", at + 1);
    if (digits == at + 1 || digits == std::string_view::npos) return std::nullopt;
    at = digits;
  }
  std::int64_t offset = 0;
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int zone_hours = 0, zone_minutes = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !read_digits(zone, 1, 2, zone_hours) ||
        zone[3] != ':' || !read_digits(zone, 4, 2, zone_minutes) || zone_hours > 23 || zone_minutes > 59) {
      return std::nullopt;
    }
    offset = (zone_hours * 3600 + zone_minutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  // A leap second is read as the last second of its minute.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               std::min(second, 59);
  // The offset is how far local time is ahead of UTC, so it is taken away: 12:00 at +02:00 is
  // 10:00 UTC.
  return seconds - offset;
}

// The result points into the caller's text, which must outlive it.
std::string_view without_leading_v(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

}  // namespace elvast
