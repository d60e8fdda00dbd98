/*
 * Reads one HTTP/1.1 request from a stream: the request line, the headers up to the blank line,
 * then a body of the announced length. The steps must run in this order, since they share one
 * RequestReader whose unread bytes begin at position_ in buffer_. The first step that fails ends
 * the parse with an ApiError holding the status to answer with. Size limits are checked along the
 * way, before more is read.
 */
#include "delivery/runtime/http_request_parser.h"

#include <vector>

#include "core/ascii_case.h"
#include "core/percent_encoding.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast::delivery {
namespace {

constexpr std::size_t kReadBuffer = 8192;

ApiError bad_request(std::string_view message) { return api_error(400, message); }

// The words of a request line, which are separated by exactly one space: a
// line spaced otherwise is read differently by different servers, and one
// that two of them read differently can smuggle a second request.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  // Lines from read_head_line end in CRLF, so there are always two characters to remove.
  line.remove_suffix(2);  // the CRLF
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(' ', start);
    // Two spaces in a row give an empty word: "GET  / HTTP/1.1" becomes four words and fails the
    // count of three in read_request_line.
    words.emplace_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

// Methods are case-sensitive: "get" is no GET.
bool is_served_method(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
    if (method == known) return true;
  }
  return false;
}

// A space is no name character, so "Host : x" is refused, and so is a continuation line that
// begins with a space.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

std::string trim_trailing_space(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return std::string(line);
}

std::expected<void, ApiError> add_header(ReleaseRequest& request, std::string_view line) {
  const std::string text = trim_trailing_space(line);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::unexpected(bad_request("Invalid header."));
  const std::string_view name = std::string_view(text).substr(0, colon);
  if (!is_header_name(name)) return std::unexpected(bad_request("Duplicate or invalid header."));
  // Names are kept in lower case and emplace does not replace, so "Host" followed by "host" is a
  // duplicate. Lookups must use the lower-case name.
  auto [_, added] = request.headers.emplace(ascii_lower(name), trim_unicode(text.substr(colon + 1)));
  if (!added) return std::unexpected(bad_request("Duplicate or invalid header."));
  return {};
}

std::expected<void, ApiError> read_request_line(RequestReader& reader, ReleaseRequest& request,
                                                std::string& target, std::size_t& head_size) {
  const std::string line = TRY(reader.read_head_line());
  head_size = line.size();
  std::vector<std::string> words = words_of(line);
  // The target has to be a path on this server: a full URL or "*" does not start with a slash, and
  // "//host/x" could be taken for another host.
  const bool local = words.size() == 3 && !words[0].empty() && words[2] == "HTTP/1.1" &&
                     words[1].starts_with('/') && !words[1].starts_with("//");
  if (!local) return std::unexpected(bad_request("Use a local HTTP request."));
  if (!is_served_method(words[0])) return std::unexpected(api_error(501, "This release does not take that method."));
  // The words are moved out, so every check that reads them stands above.
  request.method = std::move(words[0]);
  target = std::move(words[1]);
  return {};
}

std::expected<void, ApiError> read_headers(RequestReader& reader, ReleaseRequest& request, std::size_t head_size) {
  while (true) {
    const std::string line = TRY(reader.read_head_line());
    // The size goes on from the request line's length. The header count is that of the headers
    // already added, so one too many is noticed on the line after it, at the latest the blank one.
    head_size += line.size();
    // Counted before the line is looked at, so the blank line counts too.
    if (head_size > kHeadLimit || request.headers.size() > kHeaderCountLimit) {
      return std::unexpected(api_error(431, "Too many request headers."));
    }
    if (line == "\r\n") return {};
    TRY(add_header(request, line));
  }
}

std::expected<void, ApiError> read_request_body(RequestReader& reader, ReleaseRequest& request) {
  // Refused before the length is looked at, so a request with both headers does not get through,
  // and content-length alone decides where the body ends.
  if (request.headers.contains("transfer-encoding")) {
    return std::unexpected(bad_request("Streaming request bodies are not supported."));
  }
  auto length = request.headers.find("content-length");
  if (length == request.headers.end()) return {};
  const std::uint64_t count = TRY(parse_content_length(length->second));
  // Checked before read_body, so a body over the limit is never collected in memory.
  if (count > kRequestBodyLimit) return std::unexpected(api_error(413, "Too large."));
  request.body = TRY(reader.read_body(static_cast<std::size_t>(count)));
  return {};
}

}  // namespace

// True when bytes arrived, false when the sender has no more. An offset into buffer_ kept from
// before the call is no longer right, because the used bytes are dropped from the front.
std::expected<bool, ApiError> RequestReader::fill() {
  if (position_ > 0) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  const std::size_t held = buffer_.size();
  // The buffer grows first to give receive_ room to write, then shrinks to what really came.
  // Without the shrinking, on failure too, the unused zero bytes would be read as part of the
  // request.
  buffer_.resize(held + kReadBuffer);
  auto received = receive_(std::span<char>(buffer_.data() + held, kReadBuffer));
  if (!received) {
    buffer_.resize(held);
    if (received.error().timed_out) return std::unexpected(api_error(408, "The request did not arrive in time."));
    return std::unexpected(file_failure(received.error().reason));
  }
  buffer_.resize(held + *received);
  return *received > 0;
}

std::expected<std::string, ApiError> RequestReader::read_head_line() {
  // Remembers how far the search for the line end has come, so bytes already searched are not
  // searched again. With 100 bytes used of 150, the 50 unread ones move to the front and the
  // search goes on at 50.
  std::size_t scanned = position_;
  while (true) {
    const std::size_t end = buffer_.find('\n', scanned);
    if (end != std::string::npos) {
      // The length is tested here too, since one fill can bring a line end that lies beyond the
      // limit.
      if (end + 1 - position_ > kHeadLineLimit) return std::unexpected(api_error(431, "Request header is too large."));
      std::string line = buffer_.substr(position_, end + 1 - position_);
      position_ = end + 1;
      if (line.size() < 2 || !line.ends_with("\r\n")) return std::unexpected(bad_request("Incomplete request header."));
      // A carriage return that ends no line, or a NUL, is read by some
      // servers as an end and by others as text: a line holding one could
      // carry a header past a proxy that reads it otherwise.
      const std::string_view text(line.data(), line.size() - 2);
      // The set of two characters is given with its length, because a NUL would otherwise end the
      // literal.
      if (!is_valid_utf8(line) || text.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
        return std::unexpected(bad_request("Invalid request header."));
      }
      return line;
    }
    // No line end was found among the unread bytes. Stopping here keeps a sender that never ends
    // its line from growing the buffer without bound.
    if (buffer_.size() - position_ >= kHeadLineLimit) {
      return std::unexpected(api_error(431, "Request header is too large."));
    }
    // fill() moves the unread bytes to the front of the buffer.
    scanned = buffer_.size() - position_;
    if (!TRY(fill())) return std::unexpected(bad_request("Incomplete request header."));
  }
}

std::expected<std::string, ApiError> RequestReader::read_body(std::size_t count) {
  // Part of the body, or all of it, may have arrived with the head, so only what is lacking is
  // received. Bytes past the count stay in the buffer.
  while (buffer_.size() - position_ < count) {
    if (!TRY(fill())) return std::unexpected(bad_request("Incomplete request body."));
  }
  std::string body = buffer_.substr(position_, count);
  position_ += count;
  return body;
}

std::expected<std::uint64_t, ApiError> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Without this test an empty text would pass the loop untouched and count as 0.
  if (text.empty()) return std::unexpected(bad_request("Invalid body length."));
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(bad_request("Invalid body length."));
    // Both builtins return true when the result does not fit. "18446744073709551616", one more
    // than 64 bits hold, fails at the last addition instead of wrapping round to 0.
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, unsigned(c - '0'), &value)) {
      return std::unexpected(bad_request("Invalid body length."));
    }
  }
  return value;
}

std::expected<ReleaseRequest, ApiError> parse_http_request(RequestReader& reader, std::uint16_t port,
                                                           const std::function<void()>& head_received) {
  ReleaseRequest request;
  request.port = port;
  std::string target;
  std::size_t head_size = 0;
  TRY(read_request_line(reader, request, target, head_size));
  TRY(read_headers(reader, request, head_size));
  // Called once the whole head has been accepted and before the body is waited for; a refused head
  // never gets here.
  if (head_received) head_received();
  TRY(read_request_body(reader, request));
  const std::size_t question = target.find('?');
  // The target is split before it is decoded, so an encoded question mark stays in the path:
  // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1". Decoding can produce bytes that are no
  // UTF-8, so the repair comes after it. The query is kept as sent.
  request.path = to_valid_utf8(percent_decode(std::string_view(target).substr(0, question)));
  if (question != std::string::npos) request.query = target.substr(question + 1);
  return request;
}

}  // namespace elvast::delivery
