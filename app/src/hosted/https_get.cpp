/*
 * Performs one blocking HTTPS GET with libcurl and turns its outcome into either an answer or a
 * classified failure. The entry point sets up the handles, points libcurl at a transfer record on
 * its own stack and drives the request in short waits, so the caller can stop it in between. While
 * it runs, the header and body callbacks fill that record and may abort the transfer on purpose.
 * Afterwards the record's flags are read before libcurl's result code, because a deliberate abort
 * also looks like an error there.
 */
#include "hosted/https_get.h"

#include <charconv>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <strings.h>

namespace elvast {
namespace {

// Ten redirects are followed; an eleventh makes libcurl give up, which the caller sees as
// Kind::other.
constexpr long kRedirectLimit = 10;

// The standard reason phrase of the statuses a feed or download server sends.
std::string_view standard_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Empty tells https_get to fall back on the server's own wording.
    default: return {};
  }
}

// Accepts plain digits only: "1024" gives 1024, while "", "+5", "12 bytes" and a number too big
// for 64 bits give none. The digit check comes first, and from_chars then catches the overflow.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The state shared by the callbacks and https_get, handed to libcurl as a raw pointer. It refers
// to the caller's request without copying it, so both must stay in place until the transfer is
// over.
struct Transfer {
  const HttpsGet& request;
  CURL* curl = nullptr;
  HttpsGetAnswer answer;
  std::string reason;  // as the server wrote it
  std::optional<std::uint64_t> announced;
  bool refused_status = false;  // the answer is outside 2xx: its body is not read
  std::uint64_t received = 0;
  bool too_large = false;  // the body went past the request's bound
};

// Keeps the header lines of the final answer only: a redirect or an interim
// answer starts a new block with its status line.
size_t receive_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Everything noted from an earlier block is dropped, the announced size included. Otherwise
    // the length of a redirect's page could be held against the size bound of the final answer.
    transfer->answer.headers.clear();
    transfer->announced.reset();
    // The reason is what follows the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8
    // and 12, leaving "Not Found". A line without a second space, or with nothing after it, gives
    // an empty reason.
    const auto first = line.find(' ');
    const auto second = first == line.npos ? line.npos : line.find(' ', first + 1);
    transfer->reason = second == line.npos ? "" : std::string(line.substr(second + 1));
    return size * count;
  }
  const auto colon = line.find(':');
  // The blank line that closes a block ends up here. The full count must be returned even for
  // skipped lines, since libcurl takes any other number as an error and aborts.
  if (colon == line.npos) return size * count;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // The length is compared first because the name is a view into the line with no terminator of
  // its own. Case is ignored, as HTTP/2 servers send header names in lower case.
  if (name.size() == 14 && strncasecmp(name.data(), "Content-Length", 14) == 0) transfer->announced = decimal(value);
  transfer->answer.headers.emplace_back(std::string(name), std::string(value));
  return size * count;
}

// Judges each chunk before passing it on, so neither the kept body nor on_chunk sees bytes of a
// refused answer or a chunk that crosses the bound.
size_t receive_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // The abort below reaches https_get as a write error; this flag is how it knows that the
    // status and headers are still a valid answer.
    transfer->refused_status = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const std::string_view chunk(data, size * count);
  transfer->received += chunk.size();
  // With a bound of 100, an announced 500 is refused at the first chunk, and two unannounced
  // chunks of 60 are refused at the second. Exactly 100 bytes pass.
  if (const auto bound = transfer->request.max_body_bytes;
      bound && (transfer->received > *bound || transfer->announced.value_or(0) > *bound)) {
    transfer->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer->request.keep_body) transfer->answer.body.append(chunk);
  if (transfer->request.on_chunk) transfer->request.on_chunk(chunk, transfer->announced);
  return chunk.size();
}

// Adds the extra root certificate to the store that the connection's TLS
// context verifies with, beside the system's roots.
CURLcode add_extra_root(CURL*, void* ssl_context, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  // Reads the first certificate in the text; further PEM blocks after it are not added.
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!certificate) return CURLE_SSL_CERTPROBLEM;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  // The store takes its own reference, so the certificate is freed here whether or not it was
  // added. A result other than CURLE_OK makes libcurl end the connection attempt.
  const int added = X509_STORE_add_cert(store, certificate);
  X509_free(certificate);
  return added == 1 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// Sorts libcurl's codes by what the caller can tell from them. A proxy, name, connect, handshake
// or certificate check that failed means no connection was made; the rest, such as too many
// redirects or a broken read, is other.
HttpsFailure::Kind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpsFailure::Kind::timed_out;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpsFailure::Kind::not_connected;
    default: return HttpsFailure::Kind::other;
  }
}

// Owns the libcurl objects of one request. The easy handle is taken out of the multi handle before
// either is cleaned up, the order libcurl asks for; this also cancels a transfer that was stopped
// halfway.
struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  ~Handles() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

// Sets every option before the transfer starts. libcurl copies the address and user agent, but
// keeps bare pointers to the header list, the transfer, the error buffer and the extra root text,
// so these must outlive the run.
void configure(const HttpsGet& request, Handles& handles, Transfer& transfer, char* error_text) {
  CURL* curl = handles.easy;
  for (const auto& [name, value] : request.headers) {
    handles.headers = curl_slist_append(handles.headers, fmt::format("{}: {}", name, value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect may not leave https either: one that points to an http address fails the request.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kRedirectLimit);
  // Keeps libcurl from using signals for its timeouts, which is needed when requests run on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Covers the whole request with its redirects. libcurl reads 0 as no time limit at all.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handles.headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &receive_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (request.extra_root_pem) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_root);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &*request.extra_root_pem);
  }
}

bool stop_asked(const HttpsGet& request) { return request.should_stop && request.should_stop(); }

// Runs the transfer, asking to stop between waits of at most `stop_poll`.
// None when the caller stopped it, else libcurl's outcome.
std::optional<CURLcode> run(const HttpsGet& request, Handles& handles) {
  curl_multi_add_handle(handles.multi, handles.easy);
  // At least 1 ms, since a zero or negative stop_poll would otherwise turn the loop into a busy
  // spin or an invalid wait.
  const int wait_ms = static_cast<int>(std::max<std::int64_t>(1, request.stop_poll.count()));
  for (;;) {
    // Asked before the first perform, so a request that is already stopped never opens a
    // connection.
    if (stop_asked(request)) return std::nullopt;
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(handles.multi, &running); code != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    // Returns early when the connection has something to do, so wait_ms bounds the delay before
    // the next stop check and does not slow the transfer.
    curl_multi_poll(handles.multi, nullptr, 0, wait_ms, nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(handles.multi, &left)) {
    // Only one easy handle was added, so the first finished message is this request's result.
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return CURLE_FAILED_INIT;
}

}  // namespace

std::expected<HttpsGetAnswer, HttpsFailure> https_get(const HttpsGet& request) {
  static std::once_flag curl_ready;
  // libcurl's global setup must be finished before a handle is made; call_once makes threads that
  // arrive together wait for it.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Handles handles;
  if (!handles.easy || !handles.multi) {
    return std::unexpected(HttpsFailure{HttpsFailure::Kind::other, "the HTTP client could not be started"});
  }
  Transfer transfer{request, handles.easy, {}, {}, {}, false, 0, false};
  char error_text[CURL_ERROR_SIZE] = {};
  configure(request, handles, transfer, error_text);
  const auto outcome = run(request, handles);
  if (!outcome) return std::unexpected(HttpsFailure{HttpsFailure::Kind::stopped, "the request was stopped"});
  // Checked before the result code, which is only a general write error when receive_body aborts,
  // so the caller gets the real cause.
  if (transfer.too_large) {
    return std::unexpected(HttpsFailure{HttpsFailure::Kind::too_large,
                                        fmt::format("the answer is larger than {} bytes", *request.max_body_bytes)});
  }
  // A 404 with a body arrives here as an aborted write with refused_status set and passes. A 404
  // without a body never calls receive_body and passes as CURLE_OK.
  if (*outcome != CURLE_OK && !transfer.refused_status) {
    return std::unexpected(HttpsFailure{failure_kind(*outcome), error_text[0] ? error_text : curl_easy_strerror(*outcome)});
  }
  long status = 0;
  curl_easy_getinfo(handles.easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.answer.status = static_cast<std::uint16_t>(status);
  const std::string_view reason = standard_reason(status);
  // The standard phrase wins over the server's, so a 404 sent with "Nope" still reads "404 Not
  // Found". A status outside the table keeps the server's words; if it sent none, the trailing
  // space is trimmed and the bare number remains.
  transfer.answer.status_text = reason.empty() ? fmt::format("{} {}", status, transfer.reason)
                                               : fmt::format("{} {}", status, reason);
  while (transfer.answer.status_text.ends_with(' ')) transfer.answer.status_text.pop_back();
  return std::move(transfer.answer);
}

}  // namespace elvast
