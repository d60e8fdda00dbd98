// Files pages offer for download in the desktop web view, saved in the
// person's download folder under a cleaned name that replaces nothing.
//
// Websites' downloads and files a page made itself (a "blob:" address) go
// through the engine, which writes a temporary file beside the destination
// and moves it into place once complete. The program's own schemes are
// answered by the program, and the engine starts no download for them: the
// scheme handler saves those answers itself (webkit_pages.cpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/downloads.h"
#include "platform/user_folders.h"
#include "platform/webkit/webkit_glue.h"

namespace elvast::webkit {

namespace {

// One download of the engine, from its start to its end.
struct EngineDownload {
  WebKitShell* shell;
  std::string name;
  std::optional<std::string> failure;
};

constexpr const char* kDownloadKey = "elvast-download";

EngineDownload* engine_download(WebKitDownload* download) {
  return static_cast<EngineDownload*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  auto* state = engine_download(download);
  // The engine suggests the address's last segment when the server names nothing.
  state->name = plain_download_name(suggested != nullptr ? suggested : "");
  auto folder = download_folder();
  auto made = folder ? make_download_folder(*folder) : std::unexpected(folder.error());
  if (!made) {
    state->failure = made.error();
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto path = unused_download_path(*folder, state->name);
  state->name = path.filename().string();
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  auto* state = engine_download(download);
  if (!state->failure) state->failure = error != nullptr && error->message != nullptr ? error->message : "The download failed.";
}

void on_download_finished(WebKitDownload* download, gpointer) {
  auto* state = engine_download(download);
  shell::DownloadReport report{state->name, {}, state->failure};
  if (!report.failure) {
    const char* destination = webkit_download_get_destination(download);
    char* path = destination != nullptr ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
    report.path = path != nullptr ? path : (destination != nullptr ? destination : "");
    g_free(path);
  }
  report_download(*state->shell, webkit_download_get_web_view(download), report);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, new EngineDownload{static_cast<WebKitShell*>(data), {}, {}},
                         [](gpointer held) { delete static_cast<EngineDownload*>(held); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void save_downloads_of(WebKitShell& shell, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

void report_download(WebKitShell& shell, WebKitWebView* view, const shell::DownloadReport& report) {
  if (report.failure) g_printerr("elvast: the download %s was not saved: %s\n", report.name.c_str(), report.failure->c_str());
  auto label = view != nullptr ? shell.label_of_view(view) : std::nullopt;
  auto found = label ? shell.view(*label) : std::nullopt;
  if (found && found->settings.on_download) found->settings.on_download(report);
}

}  // namespace elvast::webkit
