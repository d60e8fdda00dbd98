#pragma once
// The HTTP client of one ChatGPT operation and the JSON exchange through
// which every call that expects a JSON answer passes. Each operation builds
// its own client and drops it when it ends; no connection is shared between
// operations. Requests run on the calling thread, with the operation's
// checks (CallWatch) looked at while the client waits for the network.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "chat/chatgpt/wire/call_watch.h"
#include "chat/chatgpt/wire/chatgpt_services.h"
#include "core/api_error.h"
#include "core/form_urlencoded.h"

namespace elvast::chatgpt {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string address{};
  HttpHeaders headers{};
  std::optional<std::string> body{};
  // Takes the place of the client's total time-out for this one request.
  std::optional<std::chrono::milliseconds> timeout{};
};

// The head of an answer: its status, header lines and stated body length.
struct HttpHead {
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;

  // The first header of that name (ASCII case-insensitive), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

// What a receiver tells the client after a head or a chunk of the body.
struct Reception {
  enum class Step { more, done, fail };
  Step step = Step::more;
  ApiError error{};  // with fail

  static Reception more() { return {}; }
  static Reception done() { return {Step::done, {}}; }
  static Reception fail(ApiError error) { return {Step::fail, std::move(error)}; }
};

class AnswerReceiver {
 public:
  virtual ~AnswerReceiver() = default;
  virtual Reception head(const HttpHead& head) = 0;
  virtual Reception chunk(std::string_view bytes) = 0;
};

// How an exchange ended when the receiver did not end it itself.
struct Transfer {
  enum class Outcome {
    complete,       // the whole answer arrived, or the receiver said done
    no_answer,      // no head arrived: not built, not connected, timed out
    broken_body,    // the body could not be read to its end
    failed,         // the receiver or a check of the watch ended it: `error`
  };
  Outcome outcome = Outcome::complete;
  ApiError error{};
};

inline constexpr std::size_t kAnswerLimit = 2u << 20;  // 2 MiB of any JSON or error answer
inline constexpr std::chrono::seconds kTokenRequestLimit{20};

class ChatgptHttpClient {
 public:
  // A client with a connect time-out of 10 s, a read time-out of 30 s and
  // the operation's total time-out. Fails with the "network" failure.
  static std::expected<ChatgptHttpClient, ApiError> create(const ChatgptServices& services,
                                                           std::chrono::milliseconds total, CallWatch* watch);
  ChatgptHttpClient(ChatgptHttpClient&&) noexcept;
  ChatgptHttpClient& operator=(ChatgptHttpClient&&) noexcept;
  ~ChatgptHttpClient();

  const ChatgptServices& services() const;

  // Sends the request and hands the answer to the receiver as it arrives.
  Transfer exchange(const HttpRequest& request, AnswerReceiver& receiver);

  // GET/POST that expects JSON: adds Accept: application/json, reads at most
  // 2 MiB, answers the parsed value of a 2xx answer or the mapped failure.
  std::expected<nlohmann::json, ApiError> send_json(HttpRequest request);
  // Posts the pairs in order as a form, with a 20 s request time-out.
  std::expected<nlohmann::json, ApiError> post_form(std::string address, const FormPairs& pairs);
  // The account service's key set, with a 20 s request time-out.
  std::expected<nlohmann::json, ApiError> fetch_key_set();

 private:
  struct Handles;
  explicit ChatgptHttpClient(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

// Collects a body of at most `limit` bytes: a stated length over it is
// refused before the body is read, and so are more bytes than that.
class LimitedBody final : public AnswerReceiver {
 public:
  explicit LimitedBody(std::size_t limit) : limit_(limit) {}
  Reception head(const HttpHead& head) override;
  Reception chunk(std::string_view bytes) override;

  std::uint16_t status() const { return status_; }
  std::string& bytes() { return bytes_; }

 private:
  std::size_t limit_;
  std::uint16_t status_ = 0;
  std::string bytes_;
};

// The JSON answer of a finished LimitedBody exchange, by the rules of
// send_json: 2xx JSON is the value, 2xx non-JSON the "network" failure, any
// other status `chatgpt_error_from_body` of the value (null when not JSON).
std::expected<nlohmann::json, ApiError> json_answer(const Transfer& transfer, LimitedBody& body);

}  // namespace elvast::chatgpt
