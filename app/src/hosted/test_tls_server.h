/*
 * Serves canned HTTPS answers from a background thread, so client code can be tested over a real
 * TLS connection. Construction creates the certificate, opens a listening port and starts the
 * thread; destruction wakes the thread out of its blocking calls and joins it. The thread takes
 * one connection at a time, reads a full request, records it under a lock and writes the next
 * answer. Recording comes before answering, so a client that has its answer can count on finding
 * its request in the list.
 */
#pragma once
// For tests only: a loopback HTTPS server with a certificate made at start-up
// for 127.0.0.1. It answers each request with the next canned answer and keeps
// the raw request texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace elvast::testing {

// A fresh self-signed certificate and key for 127.0.0.1.
struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;

  TestCertificate() {
    key = EVP_EC_gen("P-256");
    certificate = X509_new();
    // Version 3, the only one that may carry the address extension below;
    // browsers refuse a version 1 certificate that has one.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from a minute ago until an hour from now, so a small difference between clocks does
    // not make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate its own root: a client
    // trusts it by being given this very certificate.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // The address must be an IP entry here, because that is what clients compare with an address
    // in the URL.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    // The certificate takes a copy of the extension, so the original is freed right after.
    X509_add_ext(certificate, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last, as the signature covers every field set above; a later change would
    // invalidate it.
    X509_sign(certificate, key, EVP_sha256());
  }
  ~TestCertificate() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
  // The object owns two raw pointers, and a copy would free them a second time.
  TestCertificate(const TestCertificate&) = delete;

  std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied out before it is freed.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  }
  std::string key_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no password: the key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  }
};

class TestTlsServer {
 public:
  // The port is left at 0, so the system picks a free one and several servers can run side by
  // side. Listening starts before the thread does, so a client may connect as soon as the
  // constructor returns; it waits in the queue until it is accepted.
  explicit TestTlsServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    // Like the program, the test ignores SIGPIPE: a client that stops reading
    // an oversized answer must not end the test while the server still writes.
    std::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate_.certificate);
    SSL_CTX_use_PrivateKey(context_, certificate_.key);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    // Asks which port the system chose; origin() builds its address from it.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The flag is set first, then shutting the sockets down wakes a thread
  // blocked in accept or in a read. The listener is closed and the context freed only after the
  // join, because the thread uses both until it ends.
  ~TestTlsServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (const int connection = connection_; connection >= 0) ::shutdown(connection, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string certificate_pem() const { return certificate_.pem(); }
  // Returns a copy taken under the lock, so the caller can go through it while the server keeps
  // recording.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Handles connections strictly one after another: a second client waits until the first
  // connection closes.
  void serve() {
    std::size_t next = 0;
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      connection_ = connection;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, connection);
      // Serves every request of a kept-alive connection until it closes.
      while (SSL_is_init_finished(ssl) || SSL_accept(ssl) == 1) {
        std::string request = read_request(ssl);
        // Empty means the client closed the connection or the read failed; the loop then goes back
        // to accepting.
        if (request.empty()) break;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        // The last answer repeats once the list is used up: with two answers, requests one to four
        // get the first, second, second and second. The list needs at least one entry, since at()
        // throws on an empty one.
        const std::string& answer = answers_.at(std::min(next++, answers_.size() - 1));
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      }
      SSL_free(ssl);
      // Cleared before the close, so the destructor cannot shut down a descriptor number that has
      // since been given to something else.
      connection_ = -1;
      ::close(connection);
    }
  }

  // Collects bytes until the headers and the announced body are complete. For a 7-byte body the
  // text must reach the position of the blank line plus 4 plus 7. The length header is matched in
  // this exact spelling and only before the blank line, so the same words inside a body do not
  // count.
  static std::string read_request(SSL* ssl) {
    std::string text;
    char buffer[16384];
    for (;;) {
      const auto end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        if (auto at = text.find("Content-Length: "); at != std::string::npos && at < end) {
          length = std::stoul(text.substr(at + 16));
        }
        if (text.size() >= end + 4 + length) return text;
      }
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return {};
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

  TestCertificate certificate_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::string> answers_;
  std::atomic<bool> stopping_{false};
  // Written by the server thread and read by the destructor, hence atomic; -1 means no open
  // connection.
  std::atomic<int> connection_{-1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Each line in extra_headers must bring its own "\r\n". The length is always added, because on a
// kept-alive connection it is what tells the client where the answer ends. The reason is X
// whatever the status.
inline std::string http_answer(int status, std::string_view extra_headers, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(extra_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

inline std::string json_answer(int status, std::string_view body) {
  return http_answer(status, "Content-Type: application/json\r\n", body);
}

}  // namespace elvast::testing
