/*
 * Opens a TLS connection to a site through GIO's socket client and tells whether the certificate
 * it presented was turned down. One heap-allocated Probe is the user data of the event handler,
 * the accept handler and the completion callback, and the last of these frees it. The accept
 * handler only records a refusal; the answer is given once the connection attempt has ended,
 * however it ended.
 */
#include "platform/webkit/certificate_probe.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "platform/webkit/webkit_shell.h"

namespace elvast::webkit {

namespace {

// A probe that never hears back still ends, as an untold certificate.
constexpr guint kProbeSeconds = 15;

struct Probe {
  std::function<void(bool)> done;
  GTlsCertificate* trusted = nullptr;  // the fixture's, for this host only
  GCancellable* cancelled = nullptr;
  // Set only when a presented certificate is turned down, so a failed lookup or a closed port
  // leaves it false.
  bool refused = false;

  ~Probe() {
    if (trusted != nullptr) g_object_unref(trusted);
    if (cancelled != nullptr) g_object_unref(cancelled);
  }
};

// Asked only when the system's own check found fault with the certificate.
gboolean on_accept_certificate(GTlsConnection*, GTlsCertificate* presented, GTlsCertificateFlags, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (probe->trusted != nullptr && g_tls_certificate_is_same(presented, probe->trusted)) return TRUE;
  probe->refused = true;
  return FALSE;
}

// The handler is attached at this event because the TLS connection exists by then and its
// handshake has not yet begun.
void on_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection, gpointer data) {
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
    g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_accept_certificate), data);
  }
}

void on_connected(GObject* client, GAsyncResult* result, gpointer data) {
  // Owned again from here, so the early return below frees the probe as well.
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &error);
  // The error is not looked at: a refused certificate and an unreachable site both end in one, and
  // only `refused` tells them apart.
  g_clear_error(&error);
  if (connection != nullptr) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(client);
  // Whoever asked may be gone by now.
  if (probe->cancelled != nullptr && g_cancellable_is_cancelled(probe->cancelled)) return;
  probe->done(probe->refused);
}

GTlsCertificate* fixture_certificate_for(const std::string& uri, const WebKitOptions& options) {
  if (!options.trusted_certificate_pem) return nullptr;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return nullptr;
  const std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  if (std::ranges::find(options.trusted_hosts, host) == options.trusted_hosts.end()) return nullptr;
  return g_tls_certificate_new_from_pem(options.trusted_certificate_pem->c_str(), -1, nullptr);
}

}  // namespace

void probe_certificate(const std::string& uri, const WebKitOptions& options, GCancellable* cancelled,
                       std::function<void(bool untrusted)> done) {
  auto* probe = new Probe{std::move(done), fixture_certificate_for(uri, options),
                          cancelled != nullptr ? G_CANCELLABLE(g_object_ref(cancelled)) : nullptr};
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, kProbeSeconds);
  g_signal_connect(client, "event", G_CALLBACK(on_client_event), probe);
  // 443 is used only when the address names no port.
  g_socket_client_connect_to_uri_async(client, uri.c_str(), 443, cancelled, on_connected, probe);
}

}  // namespace elvast::webkit
