/*
 * Runs the probe against a TLS server in the same process, on a loopback port and with a
 * certificate made for the test. Server and probe both advance only while the test turns the
 * default main context, so each test has to iterate it until its outcome is there. One test
 * compares the answers for differing trust options and a closed port; the other checks that a
 * cancelled probe drops its callback uncalled.
 */
#include "platform/webkit/certificate_probe.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/test_folder.h"
#include "platform/webkit/webkit_shell.h"
#include "shell/shell_contract.h"

namespace elvast::webkit {
namespace {

// A throwaway certificate for 127.0.0.1 that nothing on this computer trusts.
struct SiteCertificate {
  // The folder lasts as long as the certificate, since pem() reads the file again on each call.
  TestFolder folder;
  GTlsCertificate* certificate = nullptr;

  SiteCertificate() {
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout " + (folder / "key.pem").string() +
                                " -out " + (folder / "cert.pem").string();
    EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
    certificate = g_tls_certificate_new_from_files((folder / "cert.pem").c_str(), (folder / "key.pem").c_str(), nullptr);
  }
  ~SiteCertificate() { g_clear_object(&certificate); }

  std::string pem() const {
    std::ifstream file(folder / "cert.pem");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

// A loopback site presenting `certificate`, which shakes hands and no more.
class TlsSite {
 public:
  // Takes no reference to the certificate, so the SiteCertificate must outlive the site; the tests
  // declare it first, which destroys it last.
  explicit TlsSite(GTlsCertificate* certificate) : certificate_(certificate) {
    service_ = g_socket_service_new();
    // The system picks a free port, so runs side by side do not collide.
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  }
  ~TlsSite() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string address() const { return "https://127.0.0.1:" + std::to_string(port_) + "/account"; }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* site = static_cast<TlsSite*>(data);
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), site->certificate_, nullptr);
    if (tls == nullptr) return FALSE;
    // The handshake is asynchronous because the client's side needs the same main context: a
    // blocking one here would keep the probe from ever answering.
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr,
                                     [](GObject* source, GAsyncResult* result, gpointer) {
                                       // The result is dropped, as a client that refuses the
                                       // certificate makes the handshake fail here too.
                                       g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr);
                                       g_object_unref(source);
                                     },
                                     nullptr);
    return TRUE;
  }

  GTlsCertificate* certificate_;
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

// The probe's answer for `uri`, waited for on the default main context.
std::optional<bool> untrusted(const std::string& uri, const WebKitOptions& options) {
  std::optional<bool> answer;
  // Capturing a local by reference holds because the loop below does not end before the callback
  // has run.
  probe_certificate(uri, options, nullptr, [&answer](bool told) { answer = told; });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return answer;
}

TEST(CertificateProbe, TellsACertificateNothingTrustsFromOneTrustedOrNoHandshake) {
  SiteCertificate certificate;
  ASSERT_NE(certificate.certificate, nullptr);
  TlsSite site(certificate.certificate);

  WebKitOptions plain;
  EXPECT_EQ(untrusted(site.address(), plain), true) << "a self-made certificate the system does not know";

  WebKitOptions fixture;
  fixture.trusted_certificate_pem = certificate.pem();
  fixture.trusted_hosts = {"127.0.0.1"};
  EXPECT_EQ(untrusted(site.address(), fixture), false) << "the fixture's certificate, trusted for its host";

  WebKitOptions elsewhere = fixture;
  elsewhere.trusted_hosts = {"localhost"};
  EXPECT_EQ(untrusted(site.address(), elsewhere), true) << "the fixture's certificate is trusted for its hosts only";

  const std::string closed = "https://127.0.0.1:" + std::to_string(shell::contract::closed_loopback_port()) + "/";
  EXPECT_EQ(untrusted(closed, plain), false) << "a site that never answered presented no certificate";
}

// The shell cancels its probes as it ends, so an answer that comes later
// calls nothing of a shell that is gone.
TEST(CertificateProbe, OneCancelledBeforeItHearsBackCallsNothing) {
  SiteCertificate certificate;
  ASSERT_NE(certificate.certificate, nullptr);
  TlsSite site(certificate.certificate);
  GCancellable* ending = g_cancellable_new();
  bool called = false;
  // Held by the probe's callback until the probe is done with it.
  auto held = std::make_shared<int>(0);
  // The callback's copy of `held` raises the count to 2; it falls back to 1 when the probe is
  // freed, which ends the wait below without the callback having to run.
  probe_certificate(site.address(), WebKitOptions{}, ending, [&called, held](bool) { called = true; });
  // Cancelled before the main context has turned, so the completion callback can only run
  // afterwards and finds the cancellation.
  g_cancellable_cancel(ending);
  while (held.use_count() > 1) g_main_context_iteration(nullptr, TRUE);
  EXPECT_FALSE(called);
  g_object_unref(ending);
}

}  // namespace
}  // namespace elvast::webkit
