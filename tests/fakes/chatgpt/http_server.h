#pragma once
// A small HTTPS/1.1 server on 127.0.0.1: one thread per connection, kept
// alive between requests, answers written whole or streamed in chunks.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace fake_chatgpt {

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// What the handler writes back on a connection.
class Responder {
 public:
  explicit Responder(SSL* ssl) : ssl_(ssl) {}
  // One whole answer with a Content-Length.
  void answer(int status, const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body);
  // A chunked answer: the head now, then each piece after `delay`; a piece
  // that fails to go out (the client left) ends the stream.
  void stream(int status, const std::vector<std::pair<std::string, std::string>>& headers,
              const std::vector<std::string>& pieces, std::chrono::milliseconds delay, bool finish);
  // Drops the connection without (more of) an answer.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  bool write(const std::string& bytes);
  SSL* ssl_;
  bool closed_ = false;
};

using Handler = std::function<void(const Request&, Responder&)>;

// Listens on 127.0.0.1 at a free port; serve() runs the accept loop.
class HttpsServer {
 public:
  HttpsServer(SSL_CTX* tls, Handler handler);
  int port() const { return port_; }
  [[noreturn]] void serve();

 private:
  void serve_connection(int socket);
  SSL_CTX* tls_;
  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
};

// Prints the line the starting test reads, ends the program once its
// standard input closes (the test that started it ended), and serves.
[[noreturn]] void announce_and_serve(HttpsServer& server, const std::string& line);

}  // namespace fake_chatgpt
