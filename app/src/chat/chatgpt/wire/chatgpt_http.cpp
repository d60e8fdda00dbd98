/*
 * Runs HTTPS requests on libcurl and feeds each answer to an AnswerReceiver as it arrives.
 * ChatgptHttpClient::exchange drives the transfer in a loop; libcurl calls on_header and on_body
 * from inside it, and both pass the receiver's verdict back through a shared Exchange. The JSON
 * calls go through send_json, which collects the body in a LimitedBody and lets json_answer turn
 * outcome, status and bytes into a value or a failure. The client keeps one multi handle, so later
 * requests of the same operation can reuse its connections.
 */
#include "chat/chatgpt/wire/chatgpt_http.h"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/http_headers.h"
#include "core/json.h"
#include "core/json_reader.h"

namespace elvast::chatgpt {
namespace {

constexpr long kConnectLimitMs = 10'000;
constexpr long kSilenceLimitSeconds = 30;  // the longest wait for the next bytes
// The longest real wait between two looks at the checks of the watch.
constexpr std::chrono::milliseconds kLongestWait{100};

// The state of one exchange, shared with libcurl's callbacks.
struct Exchange {
  CURL* easy = nullptr;
  AnswerReceiver& receiver;
  HttpHead head{};
  bool head_seen = false;
  // Needed because stopping early makes libcurl report a write error even when the receiver has
  // all it wants.
  bool done = false;
  std::optional<ApiError> failure{};

  // Records what the receiver said; false when the transfer must stop.
  bool take(Reception reception) {
    if (reception.step == Reception::Step::more) return true;
    if (reception.step == Reception::Step::done) done = true;
    if (reception.step == Reception::Step::fail) failure = std::move(reception.error);
    return false;
  }
};

void trim_line_end(std::string_view& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
}

// Header lines of the final answer; an interim 1xx answer starts a block
// that is dropped at its blank line. The head goes to the receiver at the
// blank line, before any byte of the body.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  // A status line opens each block, so headers kept from an earlier interim block must not leak
  // into this one.
  if (line.starts_with("HTTP/")) {
    exchange.head.headers.clear();
    return bytes;
  }
  trim_line_end(line);
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return bytes;
    exchange.head.status = static_cast<std::uint16_t>(status);
    // libcurl gives -1 when no length was stated, as with a chunked body; content_length then
    // stays empty.
    curl_off_t length = -1;
    curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) exchange.head.content_length = static_cast<std::uint64_t>(length);
    exchange.head_seen = true;
    // A return other than the byte count makes libcurl abort the transfer.
    return exchange.take(exchange.receiver.head(exchange.head)) ? bytes : 0;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  exchange.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  return exchange.take(exchange.receiver.chunk(std::string_view(data, bytes))) ? bytes : 0;
}

// libcurl's global set-up must come before the first handle is made; call_once holds other threads
// back until it has finished.
void ensure_curl_ready() {
  static std::once_flag ready;
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string_view> HttpHead::header(std::string_view name) const { return find_header(headers, name); }

// Keeps libcurl's types out of the header. The services are a copy owned by the client, while the
// watch is only borrowed and must outlive the client's exchanges.
struct ChatgptHttpClient::Handles {
  ChatgptServices services;
  std::chrono::milliseconds total{};
  CallWatch* watch = nullptr;
  CURLM* multi = nullptr;  // its connection cache serves the whole operation

  ~Handles() {
    if (multi) curl_multi_cleanup(multi);
  }
};

ChatgptHttpClient::ChatgptHttpClient(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
// Defaulted here because unique_ptr needs the complete Handles to delete it.
ChatgptHttpClient::ChatgptHttpClient(ChatgptHttpClient&&) noexcept = default;
ChatgptHttpClient& ChatgptHttpClient::operator=(ChatgptHttpClient&&) noexcept = default;
ChatgptHttpClient::~ChatgptHttpClient() = default;

std::expected<ChatgptHttpClient, ApiError> ChatgptHttpClient::create(const ChatgptServices& services,
                                                                     std::chrono::milliseconds total,
                                                                     CallWatch* watch) {
  ensure_curl_ready();
  auto handles = std::make_unique<Handles>();
  handles->services = services;
  handles->total = total;
  handles->watch = watch;
  handles->multi = curl_multi_init();
  if (!handles->multi) return std::unexpected(chatgpt_error("network"));
  return ChatgptHttpClient(std::move(handles));
}

const ChatgptServices& ChatgptHttpClient::services() const { return handles_->services; }

Transfer ChatgptHttpClient::exchange(const HttpRequest& request, AnswerReceiver& receiver) {
  Exchange exchange{.easy = curl_easy_init(), .receiver = receiver};
  if (!exchange.easy) return {Transfer::Outcome::no_answer, {}};
  CURL* curl = exchange.easy;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, fmt::format("{}: {}", name, value).c_str());
  }
  if (request.body) {
    // libcurl does not copy the body, so `request` must stay alive until the transfer ends; the
    // explicit size lets the body hold zero bytes. Setting the fields also turns the request into
    // a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    // libcurl would otherwise add a form content type and a 100-continue wait.
    headers = curl_slist_append(headers, "Expect:");
  }
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const auto limit = request.timeout.value_or(handles_->total);
  curl_easy_setopt(curl, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed: its 3xx answer reaches the receiver, and json_answer treats it as
  // a failure.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  // Together these two end a transfer that stays below 1 byte per second for 30 seconds.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kSilenceLimitSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Without this a proxy's CONNECT answer would reach on_header, and its blank line would be taken
  // for the end of the real head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  const auto& certificate = handles_->services.certificate_pem;
  if (certificate) {
    // The test certificate is the only trusted root: no system bundle or folder.
    curl_blob blob{const_cast<char*>(certificate->data()), certificate->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // The bytes are not copied (CURL_BLOB_NOCOPY); they live in the client's Handles, which
    // outlasts this call.
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }

  CURLM* multi = handles_->multi;
  CallWatch* watch = handles_->watch;
  curl_multi_add_handle(multi, curl);
  std::optional<ApiError> stopped;
  CURLcode code = CURLE_OK;
  for (;;) {
    // Checks run before each step, so one that is already due stops the exchange before anything
    // is sent.
    if (watch) stopped = watch->run_due();
    if (stopped) break;
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      // The multi handle holds only this one transfer, so the DONE message read here carries its
      // result.
      while (CURLMsg* message = curl_multi_info_read(multi, &running)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      // A check that came due with the end of the answer wins over it.
      if (watch) stopped = watch->run_due();
      break;
    }
    auto wait = kLongestWait;
    // The poll returns early on network activity; a check due in 20 ms shortens the longest wait
    // from 100 ms to 20 ms.
    if (watch) wait = std::min(wait, watch->until_next());
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // The order matters: the easy handle leaves the multi handle before it is destroyed, and the
  // header list, which libcurl does not copy, goes after its last user.
  curl_multi_remove_handle(multi, curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  // A stop by the watch ranks first, then the receiver's failure. `done` is tested beside the
  // libcurl code since a receiver that stops early leaves an error there.
  if (stopped) return {Transfer::Outcome::failed, std::move(*stopped)};
  if (exchange.failure) return {Transfer::Outcome::failed, std::move(*exchange.failure)};
  if (exchange.done || code == CURLE_OK) return {Transfer::Outcome::complete, {}};
  return {exchange.head_seen ? Transfer::Outcome::broken_body : Transfer::Outcome::no_answer, {}};
}

std::expected<Json, ApiError> ChatgptHttpClient::send_json(HttpRequest request) {
  request.headers.emplace_back("Accept", "application/json");
  LimitedBody body(kAnswerLimit);
  const Transfer transfer = exchange(request, body);
  return json_answer(transfer, body);
}

std::expected<Json, ApiError> ChatgptHttpClient::post_form(std::string address, const FormPairs& pairs) {
  HttpRequest request{
      .method = "POST",
      .address = std::move(address),
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = serialize_form_urlencoded(pairs),
      .timeout = kTokenRequestLimit,
  };
  return send_json(std::move(request));
}

std::expected<Json, ApiError> ChatgptHttpClient::fetch_key_set() {
  return send_json(HttpRequest{.address = services().key_set_address(), .timeout = kTokenRequestLimit});
}

Reception LimitedBody::head(const HttpHead& head) {
  status_ = head.status;
  // With a limit of 2,097,152, a stated length of 3,000,000 fails here, before any of the body is
  // kept.
  if (head.content_length && *head.content_length > limit_) return Reception::fail(chatgpt_error("limit"));
  return Reception::more();
}

Reception LimitedBody::chunk(std::string_view bytes) {
  // Counted before appending, so bytes_ never grows past the limit; this covers answers without a
  // stated length. Exactly limit_ bytes still pass.
  if (bytes_.size() + bytes.size() > limit_) return Reception::fail(chatgpt_error("limit"));
  bytes_.append(bytes);
  return Reception::more();
}

std::expected<Json, ApiError> json_answer(const Transfer& transfer, LimitedBody& body) {
  switch (transfer.outcome) {
    case Transfer::Outcome::failed:
      return std::unexpected(transfer.error);
    case Transfer::Outcome::no_answer:
    case Transfer::Outcome::broken_body:
      return std::unexpected(chatgpt_error("network"));
    case Transfer::Outcome::complete:
      break;
  }
  // An empty 204 counts as a success here but is not JSON, so it ends as the "network" failure
  // below.
  const bool success = body.status() >= 200 && body.status() <= 299;
  auto value = read_json(body.bytes());
  if (value && success) return std::move(*value);
  if (success) return std::unexpected(chatgpt_error("network"));
  // An HTML page with status 401 becomes null, which leaves the status to choose the failure.
  return std::unexpected(chatgpt_error_from_body(body.status(), value ? *value : Json(nullptr)));
}

}  // namespace elvast::chatgpt
