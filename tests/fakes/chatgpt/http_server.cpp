/*
 * Serves HTTP/1.1 over TLS on a loopback port chosen by the system, handing each parsed request to
 * a handler that replies through a Responder. Each connection runs on its own detached thread,
 * which keeps one read buffer for its whole life and takes requests from it in turn. A reply goes
 * out either whole with its length or in chunks with pauses between them. A failed write marks the
 * Responder closed, and that ends the connection's loop.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fake_chatgpt {
namespace {

std::string status_line(int status) { return "HTTP/1.1 " + std::to_string(status) + " Fake\r\n"; }

std::string head_text(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = status_line(status);
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text;
}

// Header names are stored in lower case, so lookups such as "content-length" work however the
// client wrote them.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads one request; false when the connection ended or sent nonsense.
bool read_request(SSL* ssl, std::string& buffer, Request& request) {
  char chunk[16384];
  std::size_t end;
  // The buffer may already hold the next request, read along with the previous one, so it is
  // searched before the socket is read.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  const std::string head = buffer.substr(0, end);
  buffer.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space1 = first.find(' ');
  const auto space2 = first.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) return false;
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
  // `line_end` sits on the CR that ends the previous line. The last header has no CRLF within
  // `head`, so the search gives npos and the loop stops after it.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers[lower(line.substr(0, colon))] = value;
  }
  // Text that does not begin with a number gives 0, which means an empty body.
  const std::size_t length = std::strtoul(request.header("content-length").c_str(), nullptr, 10);
  while (buffer.size() < length) {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  request.body = buffer.substr(0, length);
  // Bytes past the body belong to the next request and stay in the buffer.
  buffer.erase(0, length);
  return true;
}

}  // namespace

bool Responder::write(const std::string& bytes) {
  if (closed_) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void Responder::answer(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body) {
  write(head_text(status, headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Sends each piece as one chunk, with its size in hex: a piece of 26 bytes goes out as "1a", CRLF,
// the bytes, CRLF.
void Responder::stream(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::vector<std::string>& pieces, std::chrono::milliseconds delay, bool finish) {
  if (!write(head_text(status, headers) + "Transfer-Encoding: chunked\r\n\r\n")) return;
  for (const std::string& piece : pieces) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // A chunk of size zero would end the body, so an empty piece adds only its delay.
    if (piece.empty()) continue;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    if (!write(size + piece + "\r\n")) return;
  }
  // Without the final zero chunk the client can tell that the body was cut short.
  if (finish) {
    write("0\r\n\r\n");
  } else {
    close();
  }
}

HttpsServer::HttpsServer(SSL_CTX* tls, Handler handler) : tls_(tls), handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    std::perror("fake chatgpt: listen");
    std::exit(1);
  }
  // The port was left at 0 for the system to pick, so the real one is read back here.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

void HttpsServer::serve() {
  for (;;) {
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    // The thread uses `this`, so the server must outlive every connection.
    std::thread([this, socket] { serve_connection(socket); }).detach();
  }
}

void HttpsServer::serve_connection(int socket) {
  SSL* ssl = SSL_new(tls_);
  SSL_set_fd(ssl, socket);
  if (SSL_accept(ssl) == 1) {
    std::string buffer;
    Request request;
    while (read_request(ssl, buffer, request)) {
      Responder responder(ssl);
      handler_(request, responder);
      if (responder.closed() || lower(request.header("connection")) == "close") break;
      // A fresh request keeps the headers of the last one from carrying over.
      request = Request{};
    }
  }
  // Freeing the session leaves the descriptor open, as SSL_set_fd does not hand over its
  // ownership.
  SSL_free(ssl);
  ::close(socket);
}

// Prints the line and flushes it at once, since a piped stdout would hold it back. The process
// then lives until its stdin ends, so it goes away with whoever holds the other end.
void announce_and_serve(HttpsServer& server, const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::thread([] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::_exit(0);
  }).detach();
  server.serve();
}

}  // namespace fake_chatgpt
