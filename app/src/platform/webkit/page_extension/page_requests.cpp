// The program's extension in each web process of the desktop web view. The
// engine answers a page's requests only from the network or a registered
// scheme, and only a web-process extension may change where a request goes:
// so a request of a page that asked the program to answer it, whose address
// matches one of the filters, is sent to the program's bundled scheme (the
// original address kept after a prefix), and the program answers it there.
// Nothing else is touched: another page of the same process asking for the
// same address gets it from the network.
//
// Every page's requests also carry the headers the program adds by origin,
// each to its own origin only; a request to anywhere else carries none of
// their names, whatever the page or a redirect put there.
#include <webkit2/webkit-web-extension.h>

#include <set>
#include <string>
#include <vector>

#include "platform/webkit/intercepted_address.h"
#include "shell/origin_headers.h"

namespace {

using elvast::webkit::bundled_address;
using elvast::webkit::kInterceptFormat;
using elvast::webkit::kInterceptMessage;
using elvast::webkit::kOriginHeadersFormat;
using elvast::webkit::kOriginHeadersMessage;
using elvast::webkit::kStartFormat;
using elvast::shell::OriginHeader;

// The filters of the views of this process's context, and the pages that
// asked for them. A view's page can move to a new web process when it goes
// to another site, keeping its id, so both belong to the process, which
// learns them when it starts and whenever the program adds some, rather
// than to one page object.
struct Interception {
  std::vector<std::string> filters;
  std::set<guint64> pages;
};

Interception& interception() {
  static Interception held;
  return held;
}

std::vector<OriginHeader>& origin_headers() {
  static std::vector<OriginHeader> held;
  return held;
}

bool take_origin_headers(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kOriginHeadersFormat))) return false;
  std::vector<OriginHeader> taken;
  GVariantIter texts;
  g_variant_iter_init(&texts, parameters);
  const gchar *origin = nullptr, *name = nullptr, *value = nullptr;
  while (g_variant_iter_next(&texts, "(&s&s&s)", &origin, &name, &value)) taken.push_back({origin, name, value});
  origin_headers() = std::move(taken);
  return true;
}

void add_origin_headers(WebKitURIRequest* request) {
  const auto& held = origin_headers();
  if (held.empty()) return;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (headers == nullptr) return;
  for (const auto& header : held) soup_message_headers_remove(headers, header.name.c_str());
  const std::string_view uri = webkit_uri_request_get_uri(request);
  for (const auto& header : held) {
    if (elvast::shell::is_address_at_origin(uri, header.origin)) {
      soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
  }
}

bool take_filters(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kInterceptFormat))) return false;
  GVariantIter* texts = nullptr;
  GVariantIter* ids = nullptr;
  g_variant_get(parameters, kInterceptFormat, &texts, &ids);
  Interception taken;
  const gchar* text = nullptr;
  while (g_variant_iter_next(texts, "&s", &text)) taken.filters.emplace_back(text);
  guint64 id = 0;
  while (g_variant_iter_next(ids, "t", &id)) taken.pages.insert(id);
  g_variant_iter_free(texts);
  g_variant_iter_free(ids);
  interception() = std::move(taken);
  return true;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  add_origin_headers(request);
  const auto& held = interception();
  if (!held.pages.contains(webkit_web_page_get_id(page))) return FALSE;
  if (auto bundled = bundled_address(held.filters, webkit_uri_request_get_uri(request))) {
    webkit_uri_request_set_uri(request, bundled->c_str());
  }
  return FALSE;
}

// A page the program asked to intercept: the answer tells the program the
// filters are in place for it in the process that shows the page now.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kInterceptMessage) != 0) return FALSE;
  if (!take_filters(webkit_user_message_get_parameters(message))) return FALSE;
  interception().pages.insert(webkit_web_page_get_id(page));
  webkit_user_message_send_reply(message, webkit_user_message_new(kInterceptMessage, nullptr));
  return TRUE;
}

gboolean on_process_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kOriginHeadersMessage) == 0) return take_origin_headers(webkit_user_message_get_parameters(message));
  if (g_strcmp0(name, kInterceptMessage) != 0) return FALSE;
  return take_filters(webkit_user_message_get_parameters(message));
}

void take_start(GVariant* start) {
  if (start == nullptr || !g_variant_is_of_type(start, G_VARIANT_TYPE(kStartFormat))) return;
  GVariant* filters = g_variant_get_child_value(start, 0);
  GVariant* headers = g_variant_get_child_value(start, 1);
  take_filters(filters);
  take_origin_headers(headers);
  g_variant_unref(filters);
  g_variant_unref(headers);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* start) {
  take_start(const_cast<GVariant*>(start));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_process_message), nullptr);
}
