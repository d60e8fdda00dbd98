/*
 * Runs parse_http_request over canned bytes instead of a socket. The parse helper wraps a string
 * in a RequestReader whose receive callback hands it out in pieces, so the same text can arrive
 * split or whole. The tests cover a normal request, a table of refusals with their exact errors,
 * requests right at the size limits, and a receive callback that fails outright.
 */
#include "delivery/runtime/http_request_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace elvast::delivery {
namespace {

// Hands the text out in pieces of `chunk` bytes, then the end.
std::expected<ReleaseRequest, ApiError> parse(const std::string& text, std::size_t chunk = 7) {
  // Lives outside the callback, so each read goes on where the last one stopped.
  std::size_t offset = 0;
  RequestReader reader([&](std::span<char> buffer) -> std::expected<std::size_t, ReceiveFailure> {
    // The smallest of the three wins: the piece size, the room the reader offers and the bytes
    // left. Once the text is used up this is 0, which the reader takes as the peer's end.
    const std::size_t count = std::min({chunk, buffer.size(), text.size() - offset});
    std::memcpy(buffer.data(), text.data() + offset, count);
    offset += count;
    return count;
  });
  return parse_http_request(reader, 4000);
}

// The names differ (X-H0, X-H1 and so on) so that the count limit is what refuses the request, not
// the duplicate check.
std::string with_headers(std::size_t count) {
  std::string text = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) text += "X-H" + std::to_string(i) + ": v\r\n";
  return text + "\r\n";
}

TEST(HttpRequestParser, ReadsAPlainRequest) {
  // Seven-byte pieces cut through the lines. The path is decoded but keeps the malformed %zz,
  // while the query stays raw. Header names come back in lower case and values lose their outer
  // spaces.
  auto request = parse("GET /a%20b/c%zz?x=%20&y HTTP/1.1\r\nHost:127.0.0.1:4000\r\nX-Pad:  v  \r\n\r\n");
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "/a b/c%zz");
  EXPECT_EQ(request->query, "x=%20&y");
  EXPECT_EQ(request->headers.at("host"), "127.0.0.1:4000");
  EXPECT_EQ(request->headers.at("x-pad"), "v");
  EXPECT_EQ(request->body, "");
  EXPECT_EQ(request->port, 4000);

  // Only the five announced bytes become the body, even though the rest arrives in the same read.
  auto with_body = parse("POST /d HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello and more", 8192);
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->body, "hello");
}

TEST(HttpRequestParser, RefusesWhatItDoesNotSpeak) {
  struct Case {
    std::string text;
    ApiError error;
  };
  const ApiError not_local{400, "Use a local HTTP request."};
  const ApiError invalid{400, "Duplicate or invalid header."};
  // The NUL cases give their lengths (26 and 25) because a plain literal would end at the NUL. The
  // last two cases are one past their limits: 100 headers against 99, and 3 + 8188 + 2 = 8,193
  // bytes against 8,192.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.0\r\n\r\n", not_local},
      {"GET //x HTTP/1.1\r\n\r\n", not_local},
      {"GET http://a/ HTTP/1.1\r\n\r\n", not_local},
      {"GET HTTP/1.1\r\n\r\n", not_local},
      {"GET  / HTTP/1.1\r\n\r\n", not_local},
      {"GET /  HTTP/1.1\r\n\r\n", not_local},
      {"GET / HTTP/1.1 \r\n\r\n", not_local},
      {" GET / HTTP/1.1\r\n\r\n", not_local},
      {"GET\t/\tHTTP/1.1\r\n\r\n", not_local},
      {"get / HTTP/1.1\r\n\r\n", {501, "This release does not take that method."}},
      {"BREW / HTTP/1.1\r\n\r\n", {501, "This release does not take that method."}},
      {"OPTIONS / HTTP/1.1\r\n\r\n", {501, "This release does not take that method."}},
      {"GET / HTTP/1.1\n\r\n", {400, "Incomplete request header."}},
      {"GET / HTTP/1.1\r\nHost: a", {400, "Incomplete request header."}},
      {"GET / HTTP/1.1\r\nX: \xff\r\n\r\n", {400, "Invalid request header."}},
      {"GET / HTTP/1.1\r\nX: a\rContent-Length: 5\r\n\r\n", {400, "Invalid request header."}},
      {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n", {400, "Invalid request header."}},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), {400, "Invalid request header."}},
      {"GET /a\rb HTTP/1.1\r\n\r\n", {400, "Invalid request header."}},
      {std::string("GET / HTTP/1.1\r\nX\0: a\r\n\r\n", 25), {400, "Invalid request header."}},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", {400, "Invalid header."}},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", invalid},
      {"GET / HTTP/1.1\r\nX_Y: a\r\n\r\n", invalid},
      {"GET / HTTP/1.1\r\n: a\r\n\r\n", invalid},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", invalid},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
       {400, "Streaming request bodies are not supported."}},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", {400, "Invalid body length."}},
      {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", {400, "Invalid body length."}},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", {400, "Invalid body length."}},
      {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", {413, "Too large."}},
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", {400, "Incomplete request body."}},
      {with_headers(100), {431, "Too many request headers."}},
      {"GET / HTTP/1.1\r\nX: " + std::string(8188, 'a') + "\r\n\r\n", {431, "Request header is too large."}},
  };
  // The input is cut to 60 characters in failure messages, since some cases are thousands of bytes
  // long.
  for (const Case& c : cases) {
    auto request = parse(c.text, 8192);
    ASSERT_FALSE(request) << c.text.substr(0, 60);
    EXPECT_EQ(request.error(), c.error) << c.text.substr(0, 60);
  }
}

TEST(HttpRequestParser, AcceptsRequestsAtTheirLimits) {
  EXPECT_TRUE(parse(with_headers(99), 8192));
  // "X: " + 8187 bytes + CRLF is 8,192 bytes.
  EXPECT_TRUE(parse("GET / HTTP/1.1\r\nX: " + std::string(8187, 'a') + "\r\n\r\n", 100));
  // Exactly kRequestBodyLimit; one byte more is the 413 case above.
  EXPECT_TRUE(parse("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, 'b'), 8192));
}

TEST(HttpRequestParser, ReadFailuresAre503AndTimeThatRanOutIs408) {
  for (const bool timed_out : {false, true}) {
    RequestReader reader([&](std::span<char>) -> std::expected<std::size_t, ReceiveFailure> {
      // Fails on the first read, before any head line is complete. The 408 message is fixed, so a
      // timeout needs no reason text.
      return std::unexpected(ReceiveFailure{timed_out ? "" : "Connection reset by peer", timed_out});
    });
    auto request = parse_http_request(reader, 1);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), timed_out ? api_error(408, "The request did not arrive in time.")
                                         : api_error(503, "Memory on this computer could not reach its files "
                                                          "(Connection reset by peer)."));
  }
}

}  // namespace
}  // namespace elvast::delivery
