#pragma once
// The headless browser that a program's verifications share. Starting a
// browser costs a few seconds of a busy computer, and a job verifies once per
// repair round, so the first verification starts it and later ones reuse it;
// it is ended once no verification has used it for a while, or when its owner
// goes. Each verification gets a browser context of its own, which shares no
// cookies, storage, cache or page with any other, and the context is thrown
// away with everything in it when the verification ends.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "threads/clock.h"

namespace elvast::delivery {

struct VerificationBrowser;
class SharedBrowser;

// One page to print: the browser, where its profile goes, the environment it
// runs in, the page's address, and the verification's stop and clock.
struct PageVisit {
  std::filesystem::path program;
  // The browser's profile is made inside this folder and removed when the
  // browser ends.
  std::filesystem::path profile_parent;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string page;
  // Headers that every request to the page's own origin carries, and no
  // request elsewhere.
  std::vector<std::pair<std::string, std::string>> own_origin_headers;
  std::function<bool()> stop_requested = [] { return false; };
  Clock* clock = &system_clock();
};

class VerificationBrowsers {
 public:
  explicit VerificationBrowsers(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  ~VerificationBrowsers();
  VerificationBrowsers(const VerificationBrowsers&) = delete;
  VerificationBrowsers& operator=(const VerificationBrowsers&) = delete;

  // Loads the page in a fresh context, gives it 90,000 ms of page time (its
  // timers run as fast as the page's own work and its fetches allow), and
  // gives the document it shows then, serialized. A browser that ends or
  // answers nothing gives an empty document. 499 on a stop request, 504 past
  // the 180 s a verification may take, 503 when the browser cannot start.
  std::expected<std::string, ApiError> print_page(const PageVisit& visit);

  // How many browsers run now (or are still ending), and how many have been
  // started in all.
  std::size_t running() const;
  std::size_t started() const;

 private:
  std::expected<std::shared_ptr<SharedBrowser>, ApiError> acquire(const PageVisit& visit);
  void release(const std::shared_ptr<SharedBrowser>& browser);
  void end_idle_browsers();

  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::filesystem::path, std::shared_ptr<SharedBrowser>> browsers_;
  std::size_t started_ = 0;
  std::size_t ending_browsers_ = 0;
  bool ending_ = false;
  std::thread idle_watch_;
};

// The arguments after the program name of a shared verification browser with
// its profile in `profile`; it is driven over its debugging pipe.
std::vector<std::string> verification_browser_arguments(const std::filesystem::path& profile);

// A folder for the browser's temporary files, short enough for the local
// socket paths the browser makes inside it: under `preferred` (the
// environment's TMPDIR) when that leaves room, else under /tmp.
std::filesystem::path browser_temporary_parent(const std::filesystem::path& preferred);

}  // namespace elvast::delivery
