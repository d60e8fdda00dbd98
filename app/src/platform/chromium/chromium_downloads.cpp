// Files pages offer for download in the browser, saved in the person's
// download folder under a cleaned name that replaces nothing, as the desktop
// layer saves them.
//
// The browser writes each download into a folder of the program's own under
// its download id, which no page can choose; once it is complete the file is
// moved into the download folder under the name the page or server offered.
// The program's own schemes are answered by the program: their page loads
// that ask to be downloaded are saved where they are answered
// (answer_scheme_request), and never reach the browser's downloads.
#include <fmt/format.h>

#include "platform/chromium/chromium_shell.h"
#include "platform/downloads.h"

namespace elvast::chromium {

using shell::Status;

void ChromiumShell::clear_unfinished_downloads() {
  unfinished_downloads_ = options_.user_data_folder / "unfinished-downloads";
  // What an earlier run left half-written is of no use to anyone.
  std::error_code ignored;
  std::filesystem::remove_all(unfinished_downloads_, ignored);
  std::filesystem::create_directories(unfinished_downloads_, ignored);
  std::filesystem::permissions(unfinished_downloads_, std::filesystem::perms::owner_all, ignored);
}

Status ChromiumShell::allow_downloads(const std::optional<std::string>& browser_context) {
  Json params{{"behavior", "allowAndName"}, {"downloadPath", unfinished_downloads_.string()}, {"eventsEnabled", true}};
  if (browser_context) params["browserContextId"] = *browser_context;
  auto allowed = client_->call("Browser.setDownloadBehavior", params, {}, options_.command_timeout);
  if (!allowed) return std::unexpected(fmt::format("The browser would not save downloads ({}).", allowed.error()));
  return {};
}

void ChromiumShell::on_download_event(const std::string& method, const Json& params) {
  const std::string id = params.value("guid", "");
  if (id.empty()) return;
  if (method == "Browser.downloadWillBegin") {
    // The frame is a view's page or one of its frames; a page the program
    // did not make has no view, and its file is saved all the same.
    const std::string frame = params.value("frameId", "");
    std::lock_guard lock(mutex_);
    std::string label;
    for (const auto& [view_label, view] : views_) {
      if (view.target_id == frame || view.frame_origins.contains(frame)) label = view_label;
    }
    std::string offered = params.value("suggestedFilename", "");
    if (offered.empty()) offered = std::string(kUnnamedDownload);
    downloads_[id] = {std::move(label), std::move(offered)};
    return;
  }
  const std::string state = params.value("state", "");
  if (method != "Browser.downloadProgress" || (state != "completed" && state != "canceled")) return;
  BrowserDownload download;
  DownloadHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = downloads_.find(id);
    if (found == downloads_.end()) return;
    download = std::move(found->second);
    downloads_.erase(found);
    if (auto view = views_.find(download.label); view != views_.end()) handler = view->second.settings.on_download;
  }
  // Newer browsers say where the file is; it is the download's id in the folder they were given.
  const std::filesystem::path finished = params.value("filePath", (unfinished_downloads_ / id).string());
  // Moving a large file off its file system takes a while: not on the protocol's reader.
  model_.loop().post([finished, download, handler, canceled = state == "canceled"] {
    SavedDownload saved{plain_download_name(download.offered_name), {}, "The download was stopped before it was complete."};
    if (canceled) {
      std::error_code ignored;
      std::filesystem::remove(finished, ignored);
    } else {
      saved = move_into_download_folder(download.offered_name, finished);
    }
    if (saved.failure) std::fprintf(stderr, "elvast: the download %s was not saved: %s\n", saved.name.c_str(), saved.failure->c_str());
    if (handler) handler(shell::DownloadReport{saved.name, saved.path, saved.failure});
  });
}

}  // namespace elvast::chromium
