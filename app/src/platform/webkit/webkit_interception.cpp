// A page's requests answered by the program in place of the network. The
// engine offers no such hook in the program's process: the program's
// extension in the web process (page_extension/) sends the requests that
// match a page's filters to a bundled scheme instead, keeping the original
// address after the scheme's prefix, and the asking view's interceptor
// answers them here.
//
// The same extension adds the headers the program gives by origin to every
// page's requests; the program sends them to each context's processes here.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <set>

#include "platform/webkit/intercepted_address.h"
#include "platform/webkit/webkit_glue.h"

namespace elvast::webkit {

namespace {

// The extension sends here the requests its context's filters match; the
// asking view's interceptor answers them, and anything it declines (or a
// view without one, or a page naming these schemes itself) finds nothing.
void on_bundled_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto* asking = webkit_uri_scheme_request_get_web_view(request);
  auto label = asking != nullptr ? shell->label_of_view(asking) : std::nullopt;
  auto view = label ? shell->view(*label) : std::nullopt;
  auto original = original_address(webkit_uri_scheme_request_get_uri(request));
  std::optional<HttpResponse> answer;
  if (view && view->interceptor && original) {
    shell::SchemeRequest asked;
    asked.method = webkit_uri_scheme_request_get_http_method(request);
    asked.url = *original;
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer into) {
            static_cast<shell::SchemeRequest*>(into)->headers.emplace_back(name, value);
          },
          &asked);
    }
    answer = view->interceptor(asked);
  }
  finish_scheme_request(request, answer ? *answer : json_error_response(404, "Not found."));
}

// What a context's web processes know of its intercepting views.
struct ContextInterception {
  std::set<std::string> filters;
  std::set<guint64> pages;
};

constexpr const char* kInterceptionKey = "elvast-bundled-filters";

const ContextInterception* interception_of(WebKitWebContext* context) {
  return static_cast<const ContextInterception*>(g_object_get_data(G_OBJECT(context), kInterceptionKey));
}

GVariant* origin_headers_value(const std::vector<shell::OriginHeader>& headers) {
  GVariantBuilder entries;
  g_variant_builder_init(&entries, G_VARIANT_TYPE(kOriginHeadersFormat));
  for (const auto& header : headers) {
    g_variant_builder_add(&entries, "(sss)", header.origin.c_str(), header.name.c_str(), header.value.c_str());
  }
  return g_variant_builder_end(&entries);
}

GVariant* interception_value(const ContextInterception& held) {
  GVariantBuilder texts;
  g_variant_builder_init(&texts, G_VARIANT_TYPE("as"));
  for (const auto& filter : held.filters) g_variant_builder_add(&texts, "s", filter.c_str());
  GVariantBuilder ids;
  g_variant_builder_init(&ids, G_VARIANT_TYPE("at"));
  for (guint64 id : held.pages) g_variant_builder_add(&ids, "t", id);
  return g_variant_new(kInterceptFormat, &texts, &ids);
}

// What the context's web processes started from now on begin with.
void set_start_data(const WebKitShell& shell, WebKitWebContext* context) {
  const ContextInterception* held = interception_of(context);
  GVariant* parts[] = {interception_value(held ? *held : ContextInterception{}), origin_headers_value(shell.origin_headers())};
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_tuple(parts, 2));
}

// A view's page moves to another web process of its context when it goes to
// another site, keeping its id, so the context's processes share the filters
// of all its intercepting views and the ids of those views' pages: those
// running hear them now, those started later get them as they start. Only
// the named pages' requests are sent to the program, so a view of the same
// context without an interceptor of its own still gets its files from the
// network; the asking view's interceptor decides each answer.
const ContextInterception& add_context_filters(const WebKitShell& shell, WebKitWebContext* context, WebKitWebView* view,
                                               const std::vector<std::string>& patterns) {
  auto* held = static_cast<ContextInterception*>(g_object_get_data(G_OBJECT(context), kInterceptionKey));
  if (held == nullptr) {
    held = new ContextInterception;
    g_object_set_data_full(G_OBJECT(context), kInterceptionKey, held,
                           [](gpointer data) { delete static_cast<ContextInterception*>(data); });
  }
  held->filters.insert(patterns.begin(), patterns.end());
  held->pages.insert(webkit_web_view_get_page_id(view));
  set_start_data(shell, context);
  webkit_web_context_send_message_to_all_extensions(context, webkit_user_message_new(kInterceptMessage, interception_value(*held)));
  return *held;
}

using Heard = std::function<void(shell::Status)>;

// Sends the page's process its context's filters; `heard` learns whether
// its extension put them in place (a web process without the extension
// leaves the message unhandled).
void send_filters(WebKitWebView* view, const ContextInterception& held, Heard heard) {
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(kInterceptMessage, interception_value(held)), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        std::unique_ptr<Heard> heard(static_cast<Heard*>(held));
        GError* error = nullptr;
        auto* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (reply == nullptr) {
          std::string why = error != nullptr ? error->message : "no answer";
          g_clear_error(&error);
          (*heard)(std::unexpected("The page's requests cannot be answered by the program (" + why + ")."));
          return;
        }
        g_object_unref(reply);
        (*heard)({});
      },
      new Heard(std::move(heard)));
}

}  // namespace

void serve_bundled_requests(WebKitShell& shell, WebKitWebContext* context) {
  const auto& folder = shell.options().page_extensions_folder;
  if (!folder.empty()) webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  for (const char* scheme : kBundledSchemes) {
    webkit_web_context_register_uri_scheme(context, scheme, on_bundled_request, &shell, nullptr);
  }
  set_start_data(shell, context);
}

namespace {

void send_origin_headers(const WebKitShell& shell, WebKitWebContext* context) {
  set_start_data(shell, context);
  webkit_web_context_send_message_to_all_extensions(
      context, webkit_user_message_new(kOriginHeadersMessage, origin_headers_value(shell.origin_headers())));
}

}  // namespace

// On the loop, which is the GTK thread, so that a page opened after this
// call is opened after its process has the headers: the message goes to a
// running web process ahead of the load, and a process started later has
// them from its start.
void WebKitShell::set_origin_headers(std::vector<shell::OriginHeader> headers) {
  post([this, headers = std::move(headers)]() mutable {
    origin_headers_ = std::move(headers);
    send_origin_headers(*this, default_context_);
    for (auto& [folder, context] : contexts_) send_origin_headers(*this, context);
  });
}

void WebKitShell::intercept_requests(const std::string& label, std::vector<std::string> url_patterns,
                                     shell::RequestInterceptor interceptor, shell::InterceptionDone done) {
  auto tell = [this, done](shell::Status outcome) {
    if (done) post([done, outcome] { done(outcome); });
  };
  auto installed = change_view(label, [this, interceptor, url_patterns, tell](View& view, Window&, double) {
    view.interceptor = interceptor;
    send_filters(view.widget,
                 add_context_filters(*this, webkit_web_view_get_context(view.widget), view.widget, url_patterns), tell);
  });
  if (!installed) tell(std::unexpected(installed.error()));
}

}  // namespace elvast::webkit
