// How pages load in the desktop web view: a new document, a finished load,
// an address that changed within the document, and a load that failed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <utility>

#include "platform/webkit/certificate_probe.h"
#include "platform/webkit/webkit_glue.h"

namespace elvast::webkit {

namespace {

// A page that could not be loaded is replaced by a page of the program's own
// at the failed address, as the engine would do with one of its own, so the
// view's history keeps the address where the person was going. The
// replacement reports the failure; the next load ends it.
struct FailedLoad {
  std::string uri;
  std::optional<shell::LoadFailure> failure;  // none yet: only a certificate fault was named
  bool replacement_asked = false;  // not while the site's certificate is still being asked about
  bool replacement_started = false;
  bool replacement_finished = false;
  bool certificate = false;
  int held_step = 0;  // a history step asked for before the replacement stood
};

constexpr const char* kFailedLoadKey = "elvast-failed-load";

FailedLoad* failed_load(WebKitWebView* view) {
  return static_cast<FailedLoad*>(g_object_get_data(G_OBJECT(view), kFailedLoadKey));
}

FailedLoad& hold_failed_load(WebKitWebView* view, const std::string& uri) {
  auto* load = new FailedLoad;
  load->uri = uri;
  g_object_set_data_full(G_OBJECT(view), kFailedLoadKey, load, [](gpointer held) { delete static_cast<FailedLoad*>(held); });
  return *load;
}

void forget_failed_load(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kFailedLoadKey, nullptr); }

void take_step(WebKitWebView* view, int direction) {
  if (direction < 0) webkit_web_view_go_back(view);
  if (direction > 0) webkit_web_view_go_forward(view);
}

shell::LoadFailure::Reason reason_of(const GError* error) {
  using Reason = shell::LoadFailure::Reason;
  if (error->domain == G_RESOLVER_ERROR) return Reason::no_such_host;
  if (error->domain == G_TLS_ERROR) return Reason::certificate;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return Reason::refused;
      case G_IO_ERROR_TIMED_OUT: return Reason::timed_out;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return Reason::offline;
      default: break;
    }
  }
  // The engine often hands on only the message of the network library's error.
  const std::string_view message = error->message != nullptr ? error->message : "";
  if (message.find("resolv") != std::string_view::npos) return Reason::no_such_host;
  if (message.find("refused") != std::string_view::npos) return Reason::refused;
  if (message.find("timed out") != std::string_view::npos) return Reason::timed_out;
  if (message.find("TLS") != std::string_view::npos || message.find("certificate") != std::string_view::npos) {
    return Reason::certificate;
  }
  if (message.find("unreachable") != std::string_view::npos) return Reason::offline;
  return Reason::other;
}

// What stands in the view behind the shell's own page about the failure; it
// is seen only where no shell covers the view. It has no title: the tab keeps
// the name it had, which a title of this page would replace and which the
// session would then keep for the site.
constexpr std::string_view kReplacementPage =
    "<!doctype html><meta charset=utf-8>"
    "<body style=\"font:15px system-ui,sans-serif;color:#24302a;background:#f6f7f4;margin:48px\">"
    "<h1 style=\"font-size:20px\">This page could not be opened</h1>";

void replace_failed_page(WebKitWebView* view, FailedLoad& load) {
  load.replacement_asked = true;
  webkit_web_view_load_alternate_html(view, kReplacementPage.data(), load.uri.c_str(), nullptr);
}

// The engine can end a load whose handshake it refused with no more than a
// cancelled operation and no word about the certificate; the site is then
// asked itself before the failure is told, so that an untrusted certificate
// always reads as one. The answer counts only while the view still stands at
// that failure (any load begun meanwhile has ended it) and the view is still
// one of the shell's.
void tell_after_asking_about_certificate(WebKitShell& shell, WebKitWebView* view, FailedLoad& load) {
  g_object_ref(view);
  probe_certificate(load.uri, shell.options(), shell.ending(), [&shell, view, asked = &load, uri = load.uri](bool untrusted) {
    FailedLoad* load = failed_load(view);
    if (load == asked && load->uri == uri && !load->replacement_asked && shell.label_of_view(view)) {
      if (untrusted) {
        load->failure->reason = shell::LoadFailure::Reason::certificate;
        load->failure->detail.clear();
      }
      replace_failed_page(view, *load);
    }
    g_object_unref(view);
  });
}

gboolean on_load_failed_with_tls(WebKitWebView* view, const char* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  if (uri != nullptr) hold_failed_load(view, uri).certificate = true;
  return FALSE;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
  // A load the person or a page stopped, or one handed on elsewhere, is no failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) || uri == nullptr) {
    return FALSE;
  }
  auto* shell = static_cast<WebKitShell*>(data);
  if (!shell->label_of_view(view)) return FALSE;
  const FailedLoad* earlier = failed_load(view);
  const bool certificate = earlier != nullptr && earlier->certificate && earlier->uri == uri;
  auto& load = hold_failed_load(view, uri);
  load.failure = shell::LoadFailure{};
  load.failure->reason = certificate ? shell::LoadFailure::Reason::certificate : reason_of(error);
  load.failure->detail = error->message != nullptr ? error->message : "";
  if (load.failure->reason == shell::LoadFailure::Reason::other && g_str_has_prefix(uri, "https:")) {
    tell_after_asking_about_certificate(*shell, view, load);
  } else {
    replace_failed_page(view, load);
  }
  return TRUE;
}

void report(WebKitShell& shell, WebKitWebView* view, shell::PageLoad load) {
  auto label = shell.label_of_view(view);
  auto found = label ? shell.view(*label) : std::nullopt;
  if (!found) return;
  // A new document has none of the old one's listeners.
  if (load.phase == shell::PageLoad::Phase::started) shell.model().page_started(*label, load.url);
  // A finished load stands where the view is now, which a move asked for
  // while it loaded (the program's own, to a fragment) changed from the
  // address it committed at; a failed load stands at the address it failed
  // at, before its replacement commits. A later move is told from that.
  if (load.phase != shell::PageLoad::Phase::started) shell.model().page_moved(*label, load.url);
  load.can_go_back = webkit_web_view_can_go_back(view) != FALSE;
  load.can_go_forward = webkit_web_view_can_go_forward(view) != FALSE;
  if (found->settings.on_page_load) found->settings.on_page_load(load);
}

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  FailedLoad* failed = failed_load(view);
  if (event == WEBKIT_LOAD_STARTED) {
    // The first load after a failure is its replacement; any other ends it.
    if (failed != nullptr && failed->replacement_asked && !failed->replacement_started && uri_of(view) == failed->uri) {
      failed->replacement_started = true;
    } else if (failed != nullptr) {
      forget_failed_load(view);
    }
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) return report(*shell, view, shell::PageLoad::of(shell::PageLoad::Phase::started, uri_of(view)));
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The failed load's own end is not told: its replacement tells the failure
  // once it stands, so whoever hears of it and goes elsewhere at once still
  // leaves the failed address one step back.
  if (failed != nullptr && failed->failure && !failed->replacement_started) return;
  auto load = shell::PageLoad::of(shell::PageLoad::Phase::finished, uri_of(view));
  if (failed != nullptr && failed->failure) {
    load.url = failed->uri;
    load.failure = failed->failure;
    if (failed->replacement_started) failed->replacement_finished = true;
  }
  const int held_step = failed != nullptr && failed->replacement_finished ? std::exchange(failed->held_step, 0) : 0;
  report(*shell, view, std::move(load));
  take_step(view, held_step);
  shell->page_loaded(view);
}

// Only the address changing outside a load is a move within the document:
// during a load the address changes as the load goes, and a load that
// failed or was turned away gives the address back to the page before until
// the failure's replacement stands.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  const FailedLoad* failed = failed_load(view);
  if (webkit_web_view_is_loading(view) || (failed != nullptr && !failed->replacement_finished)) return;
  auto label = shell->label_of_view(view);
  const std::string uri = uri_of(view);
  if (!label || shell->model().view_url(*label) == uri) return;
  // An address asked for but not yet loading is no move: the page's own
  // history names where it stands.
  auto* item = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  const char* current = item != nullptr ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  if (current == nullptr || uri != current) return;
  report(*shell, view, shell::PageLoad::of(shell::PageLoad::Phase::moved, uri));
}

}  // namespace

void step_history(WebKitWebView* view, int direction) {
  FailedLoad* failed = failed_load(view);
  if (failed != nullptr && failed->failure && !failed->replacement_finished) {
    failed->held_step = direction;
    return;
  }
  take_step(view, direction);
}

void connect_load_signals(WebKitShell& shell, WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls), &shell);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), &shell);
}

}  // namespace elvast::webkit
