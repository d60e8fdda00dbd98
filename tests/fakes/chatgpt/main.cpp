// A stand-in for the ChatGPT account service and model API in tests. It
// prints one JSON line {"port", "certificate"} and serves HTTPS on
// 127.0.0.1 until its standard input closes (the test that started it ended).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "core/json.h"
#include "http_server.h"
#include "service.h"
#include "keys.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  fake_chatgpt::Keys keys;
  fake_chatgpt::Service service(keys);
  fake_chatgpt::HttpsServer server(keys.tls_context(),
                                   [&](const auto& request, auto& responder) { service.handle(request, responder); });
  service.set_origin("https://127.0.0.1:" + std::to_string(server.port()));
  const std::string line = elvast::Json{{"port", server.port()}, {"certificate", keys.certificate_pem()}}.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::thread([] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::_exit(0);
  }).detach();
  server.serve();
}
