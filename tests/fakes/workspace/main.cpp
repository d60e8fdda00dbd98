// A stand-in for the hosted workspace in tests of Memory sync and of the
// hosted Corvana module.
//
//   elvast_fake_workspace [--account <id>] [--email <address>] [--token <token>]
//
// It makes a certificate for 127.0.0.1, prints one JSON line {"port",
// "certificate"} and serves HTTPS on 127.0.0.1 until its standard input
// closes (the test that started it ended):
//
//   GET  /elvast/…                                  the site's page, signed in by a cookie
//   POST /elvast/test/sign-in, /elvast/test/sign-out what the page's buttons ask
//   GET  /elvast/api/session, POST /elvast/api/client/login/approve
//                                                   the site routes the main-site tab calls
//   POST /elvast/client/login/start, …/login/token, /elvast/client/session/renew, …/logout
//                                                   the device sign-in of this computer
//   GET  /elvast/client/api/session                 {id, email, workspace: {name}}
//   /elvast/client/api/memory/records…, edges, blobs the Memory routes sync uses
//   /elvast/client/api/corvana…                    the hosted Corvana module's routes
//   POST /fake/corvana {projects, kinds, touch}     see corvana_routes.h
//   POST /fake/control {sessionStatus, dropDownloads, stallDownloads,
//                       stallCreations, bigFile, release}
//   GET  /fake/state                                records, edges and files
//   GET  /fake/log                                  the requests served
//
// Every other request needs "Authorization: Bearer <token>" and
// "X-Elvast-Account: <account>".
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "hosted/test_tls_server.h"
#include "hosted_site.h"
#include "workspace_service.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  fake_workspace::Account account{"acct-1", "person@example.test", "workspace-token"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--account") account.id = argv[i + 1];
    if (flag == "--email") account.email = argv[i + 1];
    if (flag == "--token") account.token = argv[i + 1];
  }
  elvast::testing::TestCertificate certificate;
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls, certificate.certificate);
  SSL_CTX_use_PrivateKey(tls, certificate.key);
  fake_workspace::HostedSite site(account);
  fake_workspace::Service service(account, site);
  fake_chatgpt::HttpsServer server(tls, [&](const auto& request, auto& responder) {
    if (!site.handle(request, responder)) service.handle(request, responder);
  });
  fake_chatgpt::announce_and_serve(server, elvast::Json{{"port", server.port()}, {"certificate", certificate.pem()}}.dump());
}
