#pragma once
// Header lists as requests and answers carry them, and the one way to look a
// header up: names compare without regard to ASCII case, values as they stand.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvast {

// Headers in the order they were sent or are to be sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, or none.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// Adds a page's Content-Security-Policy where pages carry it: just before
// X-Content-Type-Options, so a page answer reads Content-Type, Cache-Control,
// Content-Security-Policy, X-Content-Type-Options.
void add_page_policy(HeaderList& headers, std::string_view policy);

// The media type before any ';', trimmed, is application/json (ASCII case
// ignored): the type of every JSON body the local routes take.
bool is_json_content_type(std::string_view value);

// Only tabs and visible ASCII (0x20 to 0x7E): the values the routes accept.
bool is_visible_header_text(std::string_view value);

// The first header of that name when its value is visible text; a header
// holding anything else counts as absent.
std::optional<std::string_view> find_visible_header(const HeaderList& headers, std::string_view name);

// The revision a page sends back in `If-Match`: the visible value with every
// double quote at either end removed, so quoted and bare revisions are one.
// Empty when the header held only quotes; none when absent or not visible.
std::optional<std::string> if_match_revision(const HeaderList& headers);

// How long the asker is willing to wait for an answer that has something
// new, from the `wait` preference of `Prefer` (RFC 7240: "wait=30", among
// other preferences and their parameters, in any case); none when no
// preference names a wait of whole seconds.
std::optional<std::chrono::seconds> preferred_wait(const HeaderList& headers);

}  // namespace elvast
