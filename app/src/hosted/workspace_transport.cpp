/*
 * Sends requests to a workspace's hosted API over HTTPS and reads the answers. Each send fetches
 * the sign-in headers, validates method, address and headers, and only then builds a libcurl
 * handle of its own; connections, DNS results and TLS sessions live in one locked cache that all
 * sends of a transport share. Callbacks collect the answer into a local record, whose size flag is
 * checked before libcurl's result code. A separate step turns a received answer into JSON.
 * Failures come back as API errors, while an HTTP error status counts as an answer.
 */
#include "hosted/workspace_transport.h"

#include <array>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/text.h"
#include "hosted/https_client.h"

namespace elvast {

// One connection cache, DNS cache and TLS session cache for every request of
// the transport, so idle connections are reused across threads.
struct WorkspaceTransport::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's own enum, so a DNS lookup does
  // not wait for the connection cache. Read access locks as fully as write access.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The callbacks get this pointer back, so the object must stay at one address for as long as
    // the share exists.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // libcurl will not free a share that a handle still uses. Each handle lives only inside send, so
  // no send may be running when the transport is destroyed.
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }
};

namespace {

// The characters HTTP allows in a method or header name. Space, colon, control characters and
// bytes beyond ASCII all fail.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// A line break would start a header of its own, and a NUL would cut the line short once it is
// passed on as a C string. The length 3 is spelled out because the view would otherwise end at
// that NUL. An empty value passes.
bool is_header_value(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos; }

// For problems found before anything is sent; not_reached covers those from the transfer itself.
// Both use 503, so only the text tells them apart.
ApiError not_built(std::string_view detail) {
  return api_error(503, fmt::format("The workspace request could not be built ({}).", detail));
}

ApiError not_reached(std::string_view detail) {
  return api_error(503, fmt::format("The workspace could not be reached ({}).", detail));
}

// The header lines in the order the hosted API expects, or why one of them
// cannot go out.
std::expected<HeaderList, ApiError> request_headers(const WorkspaceRequest& request, HeaderList sign_in) {
  HeaderList headers = std::move(sign_in);
  headers.emplace_back("Accept", "application/json");
  if (request.content_type) headers.emplace_back("Content-Type", *request.content_type);
  if (request.if_match) headers.emplace_back("If-Match", *request.if_match);
  // The sign-in headers are in the same list by now, so they are checked like the rest. The
  // message for a bad value names the header but leaves the value out, which may be a credential.
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return std::unexpected(not_built(fmt::format("invalid header name \"{}\"", name)));
    if (!is_header_value(value)) return std::unexpected(not_built(fmt::format("invalid value of header {}", name)));
  }
  return headers;
}

// Uses libcurl's own parser, so whatever passes here is also readable for the transfer. No flag
// asks for a guessed scheme, so "example.com/x" is refused. That the scheme is https is enforced
// later, by the protocol option in send.
std::expected<void, ApiError> check_address(const std::string& address) {
  CURLU* url = curl_url();
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, address.c_str(), 0);
  curl_url_cleanup(url);
  if (code != CURLUE_OK) return std::unexpected(not_built(curl_url_strerror(code)));
  return {};
}

// Filled by the two callbacks during the transfer and read by send afterwards. The flag sets a
// body that grew too long apart from a network failure.
struct Reception {
  HttpResponse answer;
  bool too_large = false;
};

size_t receive_workspace_body(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  const size_t bytes = size * count;
  // Tested before appending, so the stored body never passes the limit; one of exactly that size
  // is accepted. Returning 0 for a chunk that is not empty makes libcurl abort.
  if (reception->answer.body.size() + bytes > kWorkspaceBodyLimit) {
    reception->too_large = true;
    return 0;
  }
  reception->answer.body.append(data, bytes);
  return bytes;
}

// Keeps the header lines of the final answer only (an interim 1xx answer
// starts a new block).
size_t receive_workspace_header(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    reception->answer.headers.clear();
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == line.npos) return line.size();
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  reception->answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return line.size();
}

// Frees the handle and header list on every way out of send. libcurl does not copy the list, so it
// has to live until the transfer is over.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
  }
};

// Takes the list by reference because appending to an empty list yields a new head, which the
// caller must see.
void set_method_and_body(CURL* curl, const WorkspaceRequest& request, curl_slist*& headers) {
  // A plain GET is what libcurl does by default, so nothing needs setting.
  if (request.method == "GET" && !request.body) return;
  if (request.method == "HEAD" && !request.body) {
    // Tells libcurl to expect no body; with only the method name changed it would wait for the
    // bytes that Content-Length announces.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  // libcurl reads the body from the request itself while it sends.
  const char* body = request.body ? request.body->data() : "";
  const std::size_t size = request.body ? request.body->size() : 0;
  // Without an explicit size libcurl would measure the body up to its first NUL byte. A request
  // with no body sends a size of 0.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  // Setting the post fields turns the request into a POST; this puts the real method, such as PUT
  // or DELETE, in its place.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // libcurl would otherwise add a form content type and a 100-continue wait.
  if (!request.content_type) headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
}

}  // namespace

std::expected<std::shared_ptr<WorkspaceTransport>, std::string> WorkspaceTransport::create(
    std::string_view site_origin, SignInHeaders sign_in, std::optional<std::string> test_certificate_pem,
    std::chrono::milliseconds limit) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (test_certificate_pem) {
    // Checked once here, so a bad certificate is reported when the transport is made and not as a
    // connection failure on each send.
    if (auto error = pem_certificate_error(*test_certificate_pem)) {
      return std::unexpected(fmt::format("Fixture certificate: {}", *error));
    }
  }
  std::shared_ptr<WorkspaceTransport> transport(new WorkspaceTransport());
  while (site_origin.ends_with('/')) site_origin.remove_suffix(1);
  transport->site_ = std::string(site_origin);
  transport->sign_in_ = std::move(sign_in);
  transport->certificate_pem_ = std::move(test_certificate_pem);
  transport->limit_ = limit;
  transport->shared_ = std::make_unique<Shared>();
  return transport;
}

WorkspaceTransport::~WorkspaceTransport() = default;

std::expected<HttpResponse, ApiError> WorkspaceTransport::send(const WorkspaceRequest& request) const {
  // Asked anew for every request, so a sign-in or sign-out takes effect on the next send. With
  // none, the caller gets a 401 made here and nothing goes out.
  auto sign_in = sign_in_();
  if (!sign_in) return std::unexpected(api_error(401, "Sign in to your workspace in an Elvast tab first."));
  if (!is_token(request.method)) return std::unexpected(not_built(fmt::format("invalid method \"{}\"", request.method)));
  if (auto checked = check_address(request.address); !checked) return std::unexpected(checked.error());
  auto headers = request_headers(request, std::move(*sign_in));
  if (!headers) return std::unexpected(headers.error());

  EasyHandle easy;
  if (!easy.handle) return std::unexpected(not_built("the HTTP client could not be started"));
  CURL* curl = easy.handle;
  for (const auto& [name, value] : *headers) {
    easy.headers = curl_slist_append(easy.headers, fmt::format("{}: {}", name, value).c_str());
  }
  // Must come before the header option is set below, since it may still add lines to the list.
  set_method_and_body(curl, request, easy.headers);
  Reception reception;
  // Starts out empty, so an empty text after the transfer means libcurl wrote no detail and the
  // general text for the code is used.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(curl, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is returned as the answer with its 3xx status, so the sign-in headers go to no
  // other address than the one requested.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive_workspace_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reception);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &receive_workspace_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reception);
  if (certificate_pem_) {
    // The test certificate is the only trusted root: no system bundle or folder.
    curl_blob blob{const_cast<char*>(certificate_pem_->data()), certificate_pem_->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // NOCOPY makes libcurl read the certificate straight from the member, which therefore has to
    // stay unchanged while the transfer runs.
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  const CURLcode code = curl_easy_perform(curl);
  // Comes first because the aborted write also sets an error code, whose text would hide the size
  // as the cause.
  if (reception.too_large) return std::unexpected(not_reached("the answer is larger than 1 GiB"));
  if (code != CURLE_OK) return std::unexpected(not_reached(error_text[0] ? error_text : curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  reception.answer.status = static_cast<std::uint16_t>(status);
  return std::move(reception.answer);
}

// The status is kept in every case; only the value varies. An oversized, non-UTF-8 or blank body
// gives an empty object, so a 204 becomes {} with 204. Text that is not JSON, such as a proxy's
// HTML page sent with a 502, gives an object with an "error" text.
WorkspaceAnswer read_workspace_answer(const HttpResponse& answer) {
  WorkspaceAnswer out{answer.status, Json::object()};
  const std::string_view body = answer.body;
  // Size and encoding are tested before the trim, so that step and the parser only see text of
  // bounded size in valid UTF-8.
  if (body.size() > kWorkspaceAnswerTextLimit || !is_valid_utf8(body)) return out;
  const std::string text = trim_unicode(body);
  if (text.empty()) return out;
  auto value = read_json(text);
  out.value = value ? std::move(*value) : Json{{"error", "The workspace sent an unreadable answer."}};
  return out;
}

}  // namespace elvast
