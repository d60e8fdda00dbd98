// The least a desktop web view program can be, as the yardstick of the
// program's own start on the same layer: one GTK window holding one WebKitGTK
// view, which loads one page from a custom scheme; the page makes one request
// to the same scheme, and the program answers it. Nothing else is set up, so
// its start, memory and processor time are what the toolkit and the engine
// cost by themselves on this machine.
//
//   bare-web-view [data folder]
//
// Started by WebKitWebDriver (which names its inspector server in
// WEBKIT_INSPECTOR_SERVER), it lets the driver take its one view, as the
// program does in test mode, so both are started and measured the same way.
// The start-up figures load the same start trace library into it, which notes
// when its scheme answers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kScheme = "bare";
constexpr const char* kPage = "bare://localhost/";

constexpr const char* kIndex = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare web view</title></head>
<body><p id="answer">Asking…</p>
<script>
fetch("bare://localhost/api/hello").then((r) => r.json())
  .then((answer) => { document.getElementById("answer").textContent = answer.hello; });
</script></body></html>
)html";

constexpr const char* kAnswer = R"json({"hello":"Answered."})json";

void answer(WebKitURISchemeRequest* request, const char* content_type, const char* body) {
  auto* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  // Read as the program reads every request, first thing.
  (void)webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with("/api/")) {
    answer(request, "application/json", kAnswer);
  } else {
    answer(request, "text/html; charset=utf-8", kIndex);
  }
}

WebKitWebView* the_view = nullptr;

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Bare web view");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return the_view; }), nullptr);
}

// As the program decides it (webkit_shell.cpp), so both draw the same way:
// without a graphics device the engine paints directly instead of compositing
// on an emulated GL.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  if (!has_render_node()) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  const bool driven = inspector != nullptr && *inspector != '\0';

  WebKitWebsiteDataManager* data = nullptr;
  if (argc > 1) {
    const std::string folder = argv[1];
    const std::string cache = folder + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  auto* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  if (driven) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                          driven ? TRUE : FALSE, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(the_view, kPage);
  gtk_main();
  g_object_unref(context);
  return 0;
}
