#pragma once
// Proving a packaged release in a real browser before it is registered: a
// preview server in verification mode over the packaged files and a
// disposable copy of the release's data, a headless browser that loads the
// verification page and prints the document, and the check results read
// back out of it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/runtime/release_sources.h"
#include "delivery/runtime/verification_browsers.h"
#include "threads/clock.h"

namespace elvast::delivery {

inline constexpr std::chrono::seconds kBrowserTimeLimit{180};
inline constexpr std::chrono::milliseconds kBrowserPoll{100};
inline constexpr std::size_t kBrowserOutputLimit = 33554431;
// The page time the verification page is given to run its checks in.
inline constexpr std::chrono::milliseconds kPageTimeBudget{90000};

struct VerificationBrowser {
  std::filesystem::path path;
  std::string label;  // "Microsoft Edge", "Google Chrome", "Chromium", or "browser" when named by the environment
};

// Where browsers are looked for; the defaults are this computer's.
struct BrowserSearch {
  std::optional<std::string> named;  // ELVAST_VERIFY_BROWSER; none: read from the environment
  std::vector<std::pair<std::filesystem::path, std::string>> fixed{
      {"/opt/microsoft/msedge/msedge", "Microsoft Edge"}, {"/opt/google/chrome/chrome", "Google Chrome"}};
  bool chromium = true;  // then the distribution's Chromium
};

// A file named by ELVAST_VERIFY_BROWSER first, then Edge, then Chrome, then
// Chromium; none when nothing is installed.
std::optional<VerificationBrowser> find_verification_browser(const BrowserSearch& search = {});

struct VerificationInput {
  ReleaseStorageHandle release_storage;
  AppDataHandle app_data;
  PackagedFiles files;
  std::string source_branch_id;
  // The browser makes its profile inside this folder and removes it when it
  // ends; a verification's own data lives only in its context.
  std::filesystem::path profile_folder;
  // True once the job asked to stop; looked at every 100 ms while the browser runs.
  std::function<bool()> stop_requested = [] { return false; };
  // The browser's whole environment (the child allow-list of this process).
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<VerificationBrowser> browser;  // none: find_verification_browser()
  // The browser this program's verifications share; none: one started for
  // this verification alone.
  std::shared_ptr<VerificationBrowsers> browsers;
  Clock* clock = &system_clock();
};

// {artifactId, browser, checkedAt, checks, status}. Failed checks are a
// result with status "failed"; errors are for a verification that could not
// run (503, 499 when stopped, 502 for unreadable results, 504 for a browser
// past its 180 s).
std::expected<Json, ApiError> verify_release_in_browser(const VerificationInput& input);

// The results document inside the printed DOM.
std::expected<Json, ApiError> read_results_document(std::string_view output);
// {detail, name, passed} of one entry of the results document.
Json check_from_result(const Json& entry);
// The verification result of a results document.
Json verification_result(const Json& document, std::string_view browser, std::string_view artifact_id);

}  // namespace elvast::delivery
