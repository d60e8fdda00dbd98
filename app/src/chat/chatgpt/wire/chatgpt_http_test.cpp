/*
 * Drives ChatgptHttpClient against local sockets and checks how answers become values or failures.
 * A TestTlsServer is given canned replies; services_of makes a client trust that server's
 * certificate, and get_json or stream_from sends one request to it. The cases cover the size
 * limit, the mapping of statuses and bodies, form encoding, an unreachable server, a cancelled
 * wait and the event stream read by stream_chatgpt_response. Expected failures are written as
 * chatgpt_error of a code, so the sentences are not repeated here.
 */
#include "chat/chatgpt/wire/chatgpt_http.h"

#include <gtest/gtest.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "chat/chatgpt/wire/responses_request.h"
#include "core/json.h"
#include "hosted/test_tls_server.h"

namespace elvast::chatgpt {
namespace {

using elvast::testing::http_answer;
using elvast::testing::TestTlsServer;

// Both origins are the one test server, so account and model calls would reach it alike.
ChatgptServices services_of(const TestTlsServer& server) {
  return ChatgptServices{server.origin(), server.origin(), "elvast_desktop_agent", server.certificate_pem()};
}

std::expected<Json, ApiError> get_json(const TestTlsServer& server) {
  auto client = ChatgptHttpClient::create(services_of(server), std::chrono::seconds(10), nullptr);
  return client->send_json(HttpRequest{.address = server.origin() + "/v1/models"});
}

// The two quotes count towards the size, so `size` must be at least 2.
std::string json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

// The answer states no length, so only the running count in LimitedBody::chunk can refuse it. A
// body of 2,097,153 bytes becomes 32 pieces of 65,536 bytes and one of a single byte.
std::string chunked(std::string_view body) {
  std::string text = "HTTP/1.1 200 X\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::string_view piece = body.substr(at, 65536);
    char size[32];
    // Chunk sizes are hexadecimal: 65536 is written as 10000.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    text += size + std::string(piece) + "\r\n";
  }
  return text + "0\r\n\r\n";
}

TEST(ChatgptHttp, JsonAnswersAreBoundedToTwoMebibytes) {
  const std::string largest = json_of_size(kAnswerLimit);
  {
    TestTlsServer server({http_answer(200, "", largest)});
    auto answer = get_json(server);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    // Parsing drops the two quotes.
    EXPECT_EQ(answer->get_ref<const std::string&>().size(), kAnswerLimit - 2);
  }
  for (const std::string& reply : {http_answer(200, "", json_of_size(kAnswerLimit + 1)), chunked(json_of_size(kAnswerLimit + 1))}) {
    TestTlsServer server({reply});
    EXPECT_EQ(get_json(server).error(), chatgpt_error("limit"));
  }
  // A stated length over the limit is refused before the body arrives.
  TestTlsServer stated({"HTTP/1.1 200 X\r\nContent-Length: 3000000\r\n\r\n{"});
  EXPECT_EQ(get_json(stated).error(), chatgpt_error("limit"));
}

TEST(ChatgptHttp, AnswersMapBySuccessStatusAndBody) {
  struct Case {
    std::string reply;
    std::expected<Json, ApiError> expected;
  };
  // The 204 is a success without JSON, hence "network"; the HTML with 401 leaves the status to
  // decide; the last 500 shows a known code winning over its status.
  const Case cases[] = {
      {http_answer(201, "", R"({"ok":true})"), Json{{"ok", true}}},
      {http_answer(200, "", ""), std::unexpected(chatgpt_error("network"))},
      {http_answer(204, "", ""), std::unexpected(chatgpt_error("network"))},
      {http_answer(401, "Content-Type: text/html\r\n", "<html>no</html>"), std::unexpected(chatgpt_error("invalid_token"))},
      {http_answer(500, "", "<html>down</html>"), std::unexpected(chatgpt_error("network"))},
      {http_answer(500, "", R"({"error":{"code":"rate_limit_exceeded"}})"),
       std::unexpected(chatgpt_error("rate_limit_exceeded"))},
  };
  for (const auto& c : cases) {
    TestTlsServer server({c.reply});
    EXPECT_EQ(get_json(server), c.expected) << c.reply;
  }
}

TEST(ChatgptHttp, FormPostKeepsThePairsInOrderAndAsksForJson) {
  TestTlsServer server({http_answer(200, "", "{}")});
  auto client = ChatgptHttpClient::create(services_of(server), std::chrono::seconds(10), nullptr);
  // Putting `b` before `a` would expose sorting, and the space and `&` in the values must come out
  // encoded.
  ASSERT_TRUE(client->post_form(server.origin() + "/token", {{"b", "x y"}, {"a", "1&2"}}).has_value());
  const std::string request = server.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /token HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\nb=x+y&a=1%262")) << request;
}

TEST(ChatgptHttp, ServerThatCannotBeReachedIsTheNetworkFailure) {
  // The server's scope ends before the request, which leaves an origin with nobody behind it.
  std::string origin;
  {
    TestTlsServer gone({http_answer(200, "", "{}")});
    origin = gone.origin();
  }
  auto client = ChatgptHttpClient::create({origin, origin, "id", std::nullopt}, std::chrono::seconds(5), nullptr);
  EXPECT_EQ(client->send_json(HttpRequest{.address = origin + "/x"}).error(), chatgpt_error("network"));
}

TEST(ChatgptHttp, WatchEndsAnExchangeThatWaitsOnTheNetwork) {
  // A listener that never answers the TLS handshake.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes the TCP connection without an accept, so the client gets as far as the
  // TLS handshake and waits there.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string origin = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  CallWatch watch(system_clock());
  int looks = 0;
  auto stop = watch.every(std::chrono::milliseconds(20), [&]() -> std::optional<ApiError> {
    // The third look, after about 60 ms, ends the exchange.
    if (++looks < 3) return std::nullopt;
    return chatgpt_error("cancelled");
  });
  auto client = ChatgptHttpClient::create({origin, origin, "id", std::nullopt}, std::chrono::seconds(30), &watch);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client->send_json(HttpRequest{.address = origin + "/x"}).error(), chatgpt_error("cancelled"));
  // Far below the 10 s connect and 30 s total limits, so neither of them can have ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(looks, 3);
  ::close(silent);
}

std::expected<ResponseOutcome, ApiError> stream_from(const std::string& reply) {
  TestTlsServer server({reply});
  auto client = ChatgptHttpClient::create(services_of(server), std::chrono::seconds(10), nullptr);
  const ResponsesCall call{"gpt-x", "", Json::array(), std::nullopt, Json::array()};
  auto outcome = stream_chatgpt_response(*client, "token-1", call);
  const std::string request = server.requests().at(0);
  EXPECT_NE(request.find("Authorization: Bearer token-1\r\nContent-Type: application/json\r\nAccept: text/event-stream"),
            std::string::npos)
      << request;
  return outcome;
}

TEST(ChatgptHttp, ResponsesStreamNeedsAnEventStreamToItsCompletion) {
  const std::string events =
      "data: {\"type\":\"response.output_text.delta\",\"delta\":\"hi\"}\n\n"
      "data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\"}}\n\n";
  // The media type must match despite its capitals, the space before the semicolon and the
  // parameter.
  auto outcome = stream_from(http_answer(200, "Content-Type: Text/Event-Stream ; charset=utf-8\r\n", events));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->text, "hi");

  EXPECT_EQ(stream_from(http_answer(200, "Content-Type: application/json\r\n", events)).error(),
            chatgpt_error("truncated"));
  // The first event and its blank line take 58 bytes, so 60 bytes cut the stream two bytes into
  // the completion event.
  EXPECT_EQ(stream_from(http_answer(200, "Content-Type: text/event-stream\r\n", events.substr(0, 60))).error(),
            chatgpt_error("truncated"));
  // The code `x` is unknown, so status 429 chooses the failure.
  EXPECT_EQ(stream_from(http_answer(429, "Content-Type: application/json\r\n", R"({"error":{"code":"x"}})")).error(),
            chatgpt_error("rate_limit_exceeded"));
}

}  // namespace
}  // namespace elvast::chatgpt
