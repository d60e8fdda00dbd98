/*
 * Runs a scripted HTTPS server on a loopback port: one thread accepts connections, and a worker
 * thread per connection reads requests and answers them in turn. A request copies the current
 * script under the mutex and is answered from that copy, so a script swapped in by set_script
 * counts from the next request on, while a response under way keeps the old one. Feed documents
 * are built and signed anew from the copy. Shutting down depends on order: raise the stop flag,
 * wake the blocked threads by shutting their sockets, join them, and only then close the
 * descriptors.
 */
#include "update_feed_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/ssl.h>

#include "core/json.h"
#include "hosted/test_tls_server.h"

namespace elvast::fakes {

namespace {

constexpr std::string_view kFileName = "elvast-update";

// The two version failures alter only the trusted comment, which is signed as it stands. A client
// can notice them only by comparing the comment with the feed, and wrong_version differs from the
// feed only while the script's own version is not 9.9.9.
std::string signed_comment(const FeedScript& script) {
  switch (script.failure) {
    case FileFailure::wrong_version: return release_trusted_comment(kFileName, "9.9.9");
    case FileFailure::unversioned: return fmt::format("timestamp:1700000000\tfile:{}", kFileName);
    default: return release_trusted_comment(kFileName, script.version);
  }
}

// The document with the release file standing under each of `platforms`;
// none writes the flat form.
std::string build_document(const FeedScript& script, const MinisignSigner& signer, const std::string& origin,
                           const std::vector<std::string>& platforms) {
  // answer_file still sends the plain script.file, so the signature is well formed but belongs to
  // other bytes.
  const std::string signed_bytes = script.failure == FileFailure::bad_signature ? script.file + "tampered" : script.file;
  Json entry{{"url", fmt::format("{}/files/{}", origin, kFileName)},
             {"signature", signer.sign_base64(signed_bytes, signed_comment(script))}};
  Json document{{"version", script.version}};
  if (script.notes) document["notes"] = *script.notes;
  if (script.pub_date) document["pub_date"] = *script.pub_date;
  // The flat form merges url and signature into the top level beside version; otherwise they stand
  // one level down, under platforms and the platform's key.
  if (platforms.empty()) {
    document.update(entry);
  } else {
    document["platforms"] = Json::object();
    for (const auto& platform : platforms) document["platforms"][platform] = entry;
  }
  return document.dump();
}

// An empty list is what makes build_document write the flat form.
std::vector<std::string> script_platforms(const FeedScript& script) {
  if (!script.platform) return {};
  return {*script.platform};
}

// The maker's site publishes one channel per system, each naming only the
// entries of its own system.
constexpr std::string_view kLinuxChannel = "/downloads/elvast/linux/beta/latest.json";
constexpr std::string_view kWindowsChannel = "/downloads/elvast/windows/beta/latest.json";
// The Windows channel uses these keys whatever script.platform says; both lead to the same entry.
const std::vector<std::string> kWindowsPlatforms = {"windows-x86_64-nsis", "windows-x86_64"};

// SSL_write takes its length as an int, so at most 1 MiB goes into one call, and the view then
// advances by what was really taken. Empty input succeeds without a call.
bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Without a length the client can find the end of the body only by the connection closing, so a
// caller that passes nullopt must return false from its answer.
std::string head(std::uint16_t status, std::string_view reason, std::optional<std::size_t> length,
                 std::string_view type) {
  std::string text = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", status, reason, type);
  if (length) {
    text += fmt::format("Content-Length: {}\r\n", *length);
  } else {
    text += "Connection: close\r\n";
  }
  return text + "\r\n";
}

}  // namespace

// The threads hold this object's address, so it must stay in place until they are joined. The
// mutex guards the members declared after it; certificate, signer, context, listener and port are
// set before the acceptor starts and are read without it.
struct UpdateFeedServer::State {
  testing::TestCertificate certificate;
  MinisignSigner signer;
  SSL_CTX* context = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mutex;
  FeedScript script;
  std::vector<std::string> requests;
  std::string last_headers;
  // Descriptors stay here, still open, after their worker is done. Closing one early would let the
  // system reuse its number, and the destructor would then shut down a stranger's socket.
  std::vector<int> connections;
  std::vector<std::thread> workers;

  std::string origin() const { return fmt::format("https://127.0.0.1:{}", port); }

  void accept_loop() {
    while (!stopping) {
      // Blocks until a client comes. The destructor's shutdown of the listener makes it fail,
      // which ends the loop.
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::lock_guard lock(mutex);
      connections.push_back(connection);
      workers.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(int connection) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, connection);
    // A client that rejects the certificate fails here and leaves no entry in requests.
    if (SSL_accept(ssl) == 1) {
      while (!stopping) {
        const std::string request = read_head(ssl);
        if (request.empty() || !answer(ssl, request)) break;
      }
    }
    // Freeing the SSL object does not close the socket, because SSL_set_fd leaves the descriptor
    // with its caller.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::shutdown(connection, SHUT_RDWR);
  }

  // Reads byte by byte so that nothing past the blank line is consumed and a following request
  // stays intact for the next call. Request bodies are not read. Empty text means the peer closed
  // or the read failed.
  static std::string read_head(SSL* ssl) {
    std::string text;
    char byte;
    while (text.find("\r\n\r\n") == std::string::npos) {
      if (SSL_read(ssl, &byte, 1) <= 0) return {};
      text += byte;
    }
    return text;
  }

  // Answers one request; false when the connection must close.
  bool answer(SSL* ssl, const std::string& request) {
    // Cuts at the second space: "GET /feed/latest.json HTTP/1.1" becomes "GET /feed/latest.json".
    const std::string line = request.substr(0, request.find(' ', request.find(' ') + 1));
    FeedScript current;
    {
      // The request is recorded before it is answered, so a test that has its response also finds
      // the request. The lock ends before the answer, or a slow download would block set_script.
      std::lock_guard lock(mutex);
      requests.push_back(line);
      last_headers = request;
      current = script;
    }
    // The feed paths match by prefix, so a query string may follow them; the file path below must
    // match exactly.
    if (line.starts_with("GET /feed/latest.json") || line.starts_with(fmt::format("GET {}", kLinuxChannel))) {
      return answer_feed(ssl, current, script_platforms(current));
    }
    if (line.starts_with(fmt::format("GET {}", kWindowsChannel))) return answer_feed(ssl, current, kWindowsPlatforms);
    if (line == fmt::format("GET /files/{}", kFileName)) return answer_file(ssl, current);
    return write_all(ssl, head(404, "Not Found", 0, "text/plain"));
  }

  bool answer_feed(SSL* ssl, const FeedScript& current, const std::vector<std::string>& platforms) {
    const std::string body = current.feed_body.value_or(build_document(current, signer, origin(), platforms));
    // A 204 carries no body, so it is answered like the error statuses, with length 0, and
    // feed_body is not sent.
    if (current.feed_status < 200 || current.feed_status > 299 || current.feed_status == 204) {
      return write_all(ssl, head(current.feed_status, "Feed Status", 0, "text/plain"));
    }
    return write_all(ssl, head(current.feed_status, "OK", body.size(), "application/json") + body);
  }

  bool answer_file(SSL* ssl, const FeedScript& current) {
    std::string file = current.file;
    switch (current.failure) {
      case FileFailure::not_found: return write_all(ssl, head(404, "Not Found", 0, "text/plain"));
      // The announced length grows too, so the transfer itself looks complete.
      case FileFailure::wrong_size: file += "!"; break;
      case FileFailure::truncated:
        // The default 23-byte file is announced as 23 bytes but only 11 are sent; returning false
        // then ends the connection.
        write_all(ssl, head(200, "OK", file.size(), "application/octet-stream") + file.substr(0, file.size() / 2));
        return false;
      case FileFailure::no_length:
        write_all(ssl, head(200, "OK", std::nullopt, "application/octet-stream") + file);
        return false;
      case FileFailure::slow: return send_slowly(ssl, file);
      default: break;
    }
    return write_all(ssl, head(200, "OK", file.size(), "application/octet-stream") + file);
  }

  // 16 bytes every 50 ms: a file of a few hundred bytes takes seconds.
  bool send_slowly(SSL* ssl, const std::string& file) {
    if (!write_all(ssl, head(200, "OK", file.size(), "application/octet-stream"))) return false;
    // Checking the flag between chunks lets the destructor wait for about one pause rather than
    // the whole file.
    for (std::size_t at = 0; at < file.size() && !stopping; at += 16) {
      if (!write_all(ssl, std::string_view(file).substr(at, 16))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

UpdateFeedServer::UpdateFeedServer(FeedScript script) : state_(std::make_unique<State>()) {
  // A client that drops a download must not end the process on a write.
  std::signal(SIGPIPE, SIG_IGN);
  State& s = *state_;
  s.script = std::move(script);
  s.context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(s.context, s.certificate.certificate);
  SSL_CTX_use_PrivateKey(s.context, s.certificate.key);
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one at bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(s.listener, 16);
  socklen_t length = sizeof address;
  ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The port must be known before the acceptor starts, since workers build the feed's URLs from
  // it.
  s.port = ntohs(address.sin_port);
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

UpdateFeedServer::~UpdateFeedServer() {
  State& s = *state_;
  s.stopping = true;
  ::shutdown(s.listener, SHUT_RDWR);
  // With the acceptor gone, no connection or worker can be added to the lists below.
  s.acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mutex);
    for (int connection : s.connections) ::shutdown(connection, SHUT_RDWR);
    // Workers take the mutex in answer, so joining them while holding it could deadlock; they are
    // moved out and joined after the lock is released.
    workers = std::move(s.workers);
  }
  for (auto& worker : workers) worker.join();
  for (int connection : s.connections) ::close(connection);
  ::close(s.listener);
  SSL_CTX_free(s.context);
}

void UpdateFeedServer::set_script(FeedScript script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

std::string UpdateFeedServer::origin() const { return state_->origin(); }
std::string UpdateFeedServer::feed_address() const { return origin() + "/feed/latest.json"; }

std::string UpdateFeedServer::windows_channel_address() const { return origin() + std::string(kWindowsChannel); }
std::string UpdateFeedServer::certificate_pem() const { return state_->certificate.pem(); }
std::string UpdateFeedServer::public_key_base64() const { return state_->signer.public_key_base64(); }
const MinisignSigner& UpdateFeedServer::signer() const { return state_->signer; }

// Uses the script's own platform, as the plain feed and the Linux channel do; the Windows channel
// lists other keys.
std::string UpdateFeedServer::feed_document() const {
  std::lock_guard lock(state_->mutex);
  return build_document(state_->script, state_->signer, state_->origin(), script_platforms(state_->script));
}

std::vector<std::string> UpdateFeedServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::string UpdateFeedServer::last_request_headers() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_headers;
}

}  // namespace elvast::fakes
