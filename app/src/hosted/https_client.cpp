/*
 * Sends HTTPS requests through libcurl and hands out the answer's body piece by piece on the
 * caller's own thread. HttpsClient::open makes a new CurlDownload for each hop, starts it until
 * the status is known, and either returns it or builds the next request from the redirect. Reading
 * then drives the same transfer further, so nothing moves between two reads unless the caller
 * asks. HttpsClient::fetch is a loop over those reads with a size limit.
 */
#include "hosted/https_client.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/url.h"

namespace elvast {
namespace {

// The longest single wait in curl_multi_poll; activity on the connection ends it sooner.
constexpr std::chrono::milliseconds kPollStep{100};

// The global set-up of libcurl must run once before any handle is made, also when several threads
// create their first client together.
void init_curl_once() {
  static std::once_flag ready;
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Takes the oldest queued error and empties the rest of the thread's queue, so leftovers do not
// show up in a later message.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no certificate found";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// One transfer driven step by step, so its body can be handed out as it
// arrives. The write callback keeps one chunk at a time and pauses the
// transfer until the reader has taken it.
class CurlDownload final : public HttpsDownload {
 public:
  CurlDownload() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
  ~CurlDownload() override {
    // The easy handle has to leave the multi handle before either is cleaned up. The header list
    // goes last because the easy handle refers to it without a copy.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }
  CurlDownload(const CurlDownload&) = delete;
  CurlDownload& operator=(const CurlDownload&) = delete;

  // Called once per object, before any read. A transfer that breaks after its first chunk still
  // starts successfully; the error then comes from a later read.
  std::expected<void, std::string> start(const HttpsSettings& settings, const HttpsRequest& request) {
    if (!multi_ || !easy_) return std::unexpected("the HTTP client could not be started");
    configure(settings, request);
    curl_multi_add_handle(multi_, easy_);
    // The status is known once the first chunk arrived or the transfer ended.
    if (auto pumped = pump([this] { return has_chunk(); }); !pumped) return pumped;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<std::uint16_t>(status);
    return {};
  }

  std::uint16_t status() const override { return status_; }

  // Where a redirect answer leads, resolved against the address asked.
  std::optional<std::string> redirect_target() const {
    // With following switched off, libcurl reports here the address it would have gone to. The
    // string belongs to the handle, hence the copy.
    char* target = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) return std::nullopt;
    return std::string(target);
  }

  // Gives at most what is left of the current chunk, so a short count is normal and 0 means the
  // end, given a non-empty buffer. With 10 bytes held and a buffer of 4, three reads return 4, 4
  // and 2 before the next chunk is fetched.
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    if (auto pumped = pump([this] { return has_chunk(); }); !pumped) return std::unexpected(pumped.error());
    const std::size_t count = std::min(buffer.size(), chunk_.size() - consumed_);
    std::memcpy(buffer.data(), chunk_.data() + consumed_, count);
    consumed_ += count;
    return count;
  }

 private:
  bool has_chunk() const { return consumed_ < chunk_.size(); }

  void configure(const HttpsSettings& settings, const HttpsRequest& request) {
    for (const auto& [name, value] : request.headers) {
      headers_ = curl_slist_append(headers_, fmt::format("{}: {}", name, value).c_str());
    }
    // The transfer reads the body while it runs, so it keeps its own copy.
    body_ = request.body;
    if (body_) {
      // The explicit size lets the body contain zero bytes, and libcurl keeps only the pointer
      // from the next call, so body_ must not change while the transfer lives.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_->data());
      // No form content type of libcurl's own, and no 100-continue wait.
      const bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const auto& header) { return strcasecmp(header.first.c_str(), "Content-Type") == 0; });
      if (!typed) headers_ = curl_slist_append(headers_, "Content-Type:");
      headers_ = curl_slist_append(headers_, "Expect:");
    }
    // Setting a body turns the request into a POST in libcurl, so the method is named whenever
    // there is a body, even for GET.
    if (request.method != "GET" || body_) curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed by HttpsClient::open, which decides what each
    // next request carries.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // This limit covers the whole transfer, including the time the reader takes between chunks,
    // and starts afresh with each redirect hop.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_limit.count()));
    if (settings.connect_limit) {
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit->count()));
    }
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlDownload::on_data);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (settings.trusted_certificate_pem) {
      certificate_ = *settings.trusted_certificate_pem;
      // NOCOPY makes libcurl read the certificate from certificate_ itself, which therefore has to
      // live as long as the handle. Clearing the file and directory settings first leaves this
      // certificate as the only root.
      curl_blob blob{certificate_.data(), certificate_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
    }
  }

  static size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlDownload*>(user);
    // After a pause libcurl keeps the refused data and delivers it again on resume, so nothing is
    // lost and at most one chunk is held here.
    if (self->has_chunk()) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->chunk_.assign(data, size * count);
    self->consumed_ = 0;
    return size * count;
  }

  // Drives the transfer until `ready` holds or it has ended; fails with the
  // network library's text when it ended without an answer.
  template <typename Ready>
  std::expected<void, std::string> pump(Ready ready) {
    while (!ready() && !finished_) {
      if (paused_) {
        // Cleared before resuming, because curl_easy_pause may call on_data at once and that call
        // may set the flag again.
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        finished_ = true;
        result_ = message->data.result;
      }
      if (!ready() && !finished_) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kPollStep.count()), nullptr);
    }
    // An unread chunk outranks the error: the reader gets those bytes first and the failure on the
    // following call.
    if (finished_ && result_ != CURLE_OK && !ready()) {
      return std::unexpected(std::string(error_text_[0] ? error_text_ : curl_easy_strerror(result_)));
    }
    return {};
  }

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::optional<std::string> body_;
  std::string certificate_;
  char error_text_[CURL_ERROR_SIZE] = {};
  std::string chunk_;
  std::size_t consumed_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::uint16_t status_ = 0;
};

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Builds the next hop's request, or nothing when an address cannot be parsed or the target is not
// https. A POST answered with 302 on the same origin becomes a GET without body and Content-Type
// but keeps its other headers; with 307 it stays a POST with its body.
std::optional<HttpsRequest> redirected_request(const HttpsRequest& asked, std::uint16_t status, const std::string& target) {
  auto from = parse_url(asked.url);
  auto to = parse_url(target);
  if (!from || !to || to->scheme != "https") return std::nullopt;
  HttpsRequest next = asked;
  next.url = to->href();
  // The headers were written for the origin asked (a sign-in's token, an
  // account id): another origin gets none of them.
  if (to->origin() != from->origin()) next.headers.clear();
  // As browsers do: 303 always, and 301/302 after anything but a read, ask
  // the new address with a GET and no body; 307/308 repeat the request.
  const bool read = asked.method == "GET" || asked.method == "HEAD";
  if (status == 303 || ((status == 301 || status == 302) && !read)) {
    // HEAD stays HEAD, so a 303 does not turn it into a request for a body.
    if (asked.method != "HEAD") next.method = "GET";
    next.body.reset();
    std::erase_if(next.headers, [](const auto& header) { return strcasecmp(header.first.c_str(), "Content-Type") == 0; });
  }
  return next;
}

}  // namespace

std::optional<std::string> pem_certificate_error(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!certificate) return openssl_error_text();
  X509_free(certificate);
  return std::nullopt;
}

std::expected<HttpsClient, std::string> HttpsClient::create(HttpsSettings settings) {
  init_curl_once();
  if (settings.trusted_certificate_pem) {
    // Checking the certificate here reports an unreadable one at creation instead of at the first
    // request.
    if (auto error = pem_certificate_error(*settings.trusted_certificate_pem)) return std::unexpected(*error);
  }
  return HttpsClient(std::move(settings));
}

std::expected<std::unique_ptr<HttpsDownload>, std::string> HttpsClient::open(const HttpsRequest& request) const {
  HttpsRequest asked = request;
  for (long followed = 0;; ++followed) {
    auto download = std::make_unique<CurlDownload>();
    if (auto started = download->start(settings_, asked); !started) return std::unexpected(started.error());
    const auto target = download->redirect_target();
    if (settings_.max_redirects == 0 || !is_redirect_status(download->status()) || !target) {
      return std::unique_ptr<HttpsDownload>(std::move(download));
    }
    // With max_redirects 2, followed is 0, 1 and 2 for the three requests sent; a redirect in the
    // third answer fails.
    if (followed == settings_.max_redirects) {
      return std::unexpected(fmt::format("Maximum ({}) redirects followed", settings_.max_redirects));
    }
    auto next = redirected_request(asked, download->status(), *target);
    if (!next) return std::unexpected(fmt::format("a redirect led away from https ({})", *target));
    asked = std::move(*next);
  }
}

// A body past the limit is still a successful answer, with its status kept, while a transfer that
// breaks midway is an error and drops what was read.
std::expected<HttpsAnswer, std::string> HttpsClient::fetch(const HttpsRequest& request, std::size_t body_limit) const {
  auto download = open(request);
  if (!download) return std::unexpected(download.error());
  HttpsAnswer answer;
  answer.status = (*download)->status();
  std::vector<char> buffer(16384);
  for (;;) {
    auto count = (*download)->read(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return answer;
    // Checked before appending, so the kept body never exceeds the limit: with a limit of 10,
    // exactly 10 bytes pass and an 11th empties the body. Returning early destroys the download
    // and ends the transfer.
    if (answer.body.size() + *count > body_limit) {
      answer.body.clear();
      answer.body_too_long = true;
      return answer;
    }
    answer.body.append(buffer.data(), *count);
  }
}

}  // namespace elvast
