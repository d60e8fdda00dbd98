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
  fake_chatgpt::announce_and_serve(server, elvast::Json{{"port", server.port()}, {"certificate", keys.certificate_pem()}}.dump());
}
