#pragma once
// Whether a website's certificate would be trusted, asked of the site itself.
// The engine does not always say why it gave up a load: one whose handshake
// it refused can end with no more than a cancelled operation and no word
// about the certificate, and the person must still be told that the site
// could not prove who it is rather than that the page could not be opened.
#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;

namespace elvast::webkit {

struct WebKitOptions;

// Shakes hands with the site of `uri` (an https address) and calls
// `done(true)` when it presents a certificate that neither the system nor the
// test fixture (the certificate `options` trusts for its hosts) accepts, and
// `done(false)` when the certificate is accepted or no handshake took place.
// Nothing is sent to the site past the handshake. Runs on the thread of the
// default main context, and `done` is called there exactly once, unless
// `cancelled` is cancelled first: then it is not called at all.
void probe_certificate(const std::string& uri, const WebKitOptions& options, GCancellable* cancelled,
                       std::function<void(bool untrusted)> done);

}  // namespace elvast::webkit
