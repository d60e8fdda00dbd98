/*
 * Turns a file's bytes and its JSON description into one complete HTTP answer. The Range header is
 * first reduced to a RangeChoice, which decides between the whole file, a slice and a 416 refusal.
 * The stored type decides between inline and attachment, and the stored name is written in two
 * header-ready forms. The helpers depend on their arguments alone, so calls share no changing
 * state.
 */
#include "memory/http/blob_content.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/json.h"

namespace elvast::memory {
namespace {

// Matched whole and by case, so "image/PNG" or a type with parameters such as "audio/ogg;
// codecs=opus" is sent as an attachment.
constexpr std::array<std::string_view, 15> kInlineTypes = {
    "image/png", "image/gif", "image/jpeg", "image/webp", "image/avif",  "video/mp4",  "video/webm",  "video/quicktime",
    "audio/mp4", "audio/ogg", "audio/wav",  "audio/aac",  "audio/mpeg", "audio/webm", "audio/flac",
};

struct ByteSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// What the Range header asks: the whole file (none), a span, or a span that
// cannot be served (start past end).
struct RangeChoice {
  // A span with `whole` false gives 206, no span with `whole` true gives 200, and no span with
  // `whole` false gives 416. A default RangeChoice therefore means the whole file.
  std::optional<ByteSpan> span;
  bool whole = true;
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An unsigned decimal with an optional "+", or none.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  // Drops a single plus: "+7" reads as 7, while "+" alone and "++7" read as none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 just reaches the largest 64-bit number and digit 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
  }
  return true;
}

RangeChoice choose_range(std::string_view header, std::uint64_t length) {
  // A header in another unit, case or alphabet is ignored rather than refused, so the client gets
  // the whole file.
  if (header.size() < 6 || !is_header_text(header) || !header.starts_with("bytes=")) return {};
  std::string_view spec = header.substr(6);
  auto dash = spec.find('-');
  std::string_view first = trim_blanks(spec.substr(0, dash));
  std::string_view second = dash == std::string_view::npos ? std::string_view() : trim_blanks(spec.substr(dash + 1));
  if (first.empty() && second.empty()) return {};
  // Keeps 0 - 1 from wrapping for an empty file. The last test then turns down any span of it,
  // since no start is below a length of 0.
  const std::uint64_t last = length == 0 ? 0 : length - 1;
  ByteSpan span;
  if (first.empty()) {
    // A suffix counts from the end: "-3" of 10 bytes starts at 7, and "-20" starts at 0. Zero or
    // unreadable digits put the start at the length, which is refused below.
    std::uint64_t suffix = read_unsigned(second).value_or(0);
    span.start = suffix >= length ? 0 : length - suffix;
    span.end = last;
  } else {
    // An unreadable start becomes the largest number, which lies past any end, so "x-3" is refused
    // instead of being served from 0.
    span.start = read_unsigned(first).value_or(std::numeric_limits<std::uint64_t>::max());
    // The end is cut to the last byte: "8-100" of 10 bytes becomes 8 to 9.
    span.end = second.empty() ? last : std::min(last, read_unsigned(second).value_or(0));
  }
  // What passes here has start <= end <= length - 1, which serve_blob_content relies on when it
  // slices.
  if (span.start <= span.end && span.start < length) return {span, false};
  return {std::nullopt, false};
}

std::string ascii_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = name[i];
    // One "_" per character, however many bytes it takes in UTF-8.
    std::size_t width = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // A quote or backslash would end or escape the quoted filename parameter, so both become "_"
    // like control characters do.
    bool plain = width == 1 && c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    out += plain ? static_cast<char>(c) : '_';
    // A name cut off in the middle of a character claims more bytes than remain, and the minimum
    // stops the index at the end.
    i += std::min(width, name.size() - i);
  }
  return out;
}

// Percent-encodes byte by byte for the filename* form, so a character of two UTF-8 bytes gives two
// escapes.
std::string encoded_file_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool shown_inline(std::string_view type) {
  for (std::string_view allowed : kInlineTypes) {
    if (type == allowed) return true;
  }
  return false;
}

// A non-object, a missing member and a member that is not text all give the fallback. An empty
// string is returned as it is, so callers that cannot use one must test for it.
std::string text_member(const Json& object, const char* key, std::string_view fallback) {
  if (object.is_object()) {
    auto found = object.find(key);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return std::string(fallback);
}

}  // namespace

HttpResponse serve_blob_content(std::string_view range, const Json& blob, std::string_view revision,
                                std::string_view bytes, bool download) {
  std::string type = text_member(blob, "mime", "application/octet-stream");
  // A stored type that came from elsewhere (sync) must not break the header.
  if (type.empty() || !is_header_text(type) || type.find('\t') != std::string::npos) type = "application/octet-stream";
  const std::string name = text_member(blob, "fileName", "file");
  const RangeChoice choice = choose_range(range, bytes.size());
  if (!choice.whole && !choice.span) {
    // An empty body, typed so that the shared no-store answer can carry it.
    HttpResponse refused = no_store_response(416, "text/plain; charset=utf-8", "");
    refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", bytes.size()));
    return refused;
  }
  std::string_view body = bytes;
  // The end is inclusive, hence the plus one: bytes 2-3 are substr(2, 2).
  if (choice.span) body = bytes.substr(choice.span->start, choice.span->end - choice.span->start + 1);
  const bool attachment = download || !shown_inline(type);

  HttpResponse response = no_store_response(choice.span ? 206 : 200, type, std::string(body));
  response.headers.emplace_back("Content-Length", std::to_string(body.size()));
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("ETag", fmt::format("\"{}\"", revision));
  response.headers.emplace_back("Content-Disposition",
                                fmt::format("{}; filename=\"{}\"; filename*=UTF-8''{}", attachment ? "attachment" : "inline",
                                            ascii_file_name(name), encoded_file_name(name)));
  // Should a browser open the file as a page of its own, it may load nothing and run no script.
  response.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
  if (choice.span) {
    response.headers.emplace_back("Content-Range",
                                  fmt::format("bytes {}-{}/{}", choice.span->start, choice.span->end, bytes.size()));
  }
  return response;
}

}  // namespace elvast::memory
