#include "delivery/runtime/verification_browsers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>

#include "core/store_failures.h"
#include "core/text.h"
#include "core/try.h"
#include "core/url.h"
#include "delivery/runtime/release_verification.h"
#include "platform/chromium/browser_launcher.h"
#include "platform/chromium/devtools_client.h"
#include "platform/chromium/paused_request_headers.h"
#include "platform/job_process.h"
#include "platform/prepared_command.h"
#include "platform/unique_fd.h"

namespace elvast::delivery {
namespace {

using chromium::Result;

// Room a local socket path has (sun_path, with its closing NUL).
constexpr std::size_t kSocketPathRoom = 108;
// What the browser puts under its TMPDIR before the socket's own name:
// "/elvast-browser-XXXXXX/org.chromium.Chromium.XXXXXX/SingletonSocket".
constexpr std::size_t kBrowserSocketTail = 70;
// A context that is not thrown away in this time leaves its browser unusable.
constexpr std::chrono::seconds kContextDisposal{10};
// Targets a page starts are attached on the page's channel and wait at their
// start until the program lets them run.
const Json kAutoAttachWaiting = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};

std::expected<std::filesystem::path, ApiError> make_unique_folder(const std::filesystem::path& parent,
                                                                  std::string_view prefix) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(file_failure(error.message()));
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(file_failure(system_error_text(errno)));
  return std::filesystem::path(pattern);
}

std::filesystem::path environment_value(const std::vector<std::pair<std::string, std::string>>& environment,
                                        std::string_view name) {
  std::filesystem::path value;
  for (const auto& [key, text] : environment) {
    if (key == name) value = text;
  }
  return value;
}

}  // namespace

// One running browser, its debugging channel and its folders.
class SharedBrowser {
 public:
  // Hears a page's events and those of every target attached under it (its
  // workers), each with the session it came from.
  using Listener = std::function<void(const std::string& method, const Json& params, const std::string& session)>;

  static std::expected<std::shared_ptr<SharedBrowser>, ApiError> start(const PageVisit& visit) {
    auto browser = std::shared_ptr<SharedBrowser>(new SharedBrowser());
    browser->profile_ = TRY(make_unique_folder(visit.profile_parent, "browser-"));
    auto temporary_parent = browser_temporary_parent(environment_value(visit.environment, "TMPDIR"));
    browser->temporary_ = TRY(make_unique_folder(temporary_parent, "elvast-browser-"));
    auto commands = make_pipe();
    auto replies = make_pipe();
    if (!commands || !replies) return std::unexpected(api_error(503, "The browser's channel could not be opened."));
    PreparedCommand command;
    command.program = visit.program;
    command.arguments = verification_browser_arguments(browser->profile_);
    command.environment = visit.environment;
    // The browser's own sockets and files go into a folder of this browser's,
    // which goes with it.
    command.set_environment("TMPDIR", browser->temporary_.string());
    command.passed_descriptors.emplace_back(3, std::move(commands->read_end));
    command.passed_descriptors.emplace_back(4, std::move(replies->write_end));
    browser->process_.emplace(TRY(spawn_bounded_process(std::move(command), "The browser")));
    SharedBrowser* self = browser.get();
    browser->client_ = std::make_unique<chromium::DevToolsClient>(
        std::move(commands->write_end), std::move(replies->read_end),
        [self](const std::string& method, const Json& params, const std::string& session) {
          self->dispatch(method, params, session);
        },
        nullptr);
    // A shared worker belongs to no page, only to its context: the browser
    // attaches each one as it starts, for the page of that context to hold.
    Json shared_workers = kAutoAttachWaiting;
    shared_workers["filter"] = Json::array({{{"type", "shared_worker"}}});
    browser->client_->send("Target.setAutoAttach", std::move(shared_workers));
    return browser;
  }

  ~SharedBrowser() {
    // Ending the group closes the channel, which ends the client's reader.
    if (process_) process_->stop();
    client_.reset();
    for (const auto& folder : {profile_, temporary_}) {
      std::error_code ignored;
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
  }

  bool alive() {
    std::lock_guard guard(mutex_);
    if (broken_ || !client_ || client_->closed()) return false;
    return !process_->exit_code_if_ended();
  }
  void mark_broken() {
    std::lock_guard guard(mutex_);
    broken_ = true;
  }

  std::future<Result<Json>> send(std::string_view method, Json params, std::string_view session = {}) {
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    client_->send(method, std::move(params), session,
                  [answer](Result<Json> result) { answer->set_value(std::move(result)); });
    return future;
  }

  // The page's session and the context it is alone in: a shared worker of
  // that context is the page's too.
  void listen(const std::string& page, const std::string& context, Listener listener) {
    std::lock_guard guard(mutex_);
    listeners_[page] = std::move(listener);
    page_of_[page] = page;
    page_of_context_[context] = page;
  }
  void forget(const std::string& page) {
    std::lock_guard guard(mutex_);
    listeners_.erase(page);
    std::erase_if(page_of_, [&](const auto& entry) { return entry.second == page; });
    std::erase_if(page_of_context_, [&](const auto& entry) { return entry.second == page; });
  }

  // Guarded by the owning VerificationBrowsers' mutex.
  std::size_t users = 0;
  std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();

 private:
  SharedBrowser() = default;

  // On the client's reader thread. The events of a page, and of the targets
  // attached under it or in its context, go to the page's listener; a page
  // that went away (it closed itself) is told as such. An attached target is
  // the page's from then on, before any event of its own.
  void dispatch(const std::string& method, const Json& params, const std::string& session) {
    std::lock_guard guard(mutex_);
    if (session.empty() && method == "Target.attachedToTarget") return attach_shared_worker(params);
    std::string from = session;
    if (session.empty() && method == "Target.detachedFromTarget") from = params.value("sessionId", "");
    auto page = page_of_.find(from);
    if (from.empty() || page == page_of_.end()) return;
    const std::string owner = page->second;
    const std::string target = params.value("sessionId", "");
    if (method == "Target.attachedToTarget") page_of_[target] = owner;
    if (auto found = listeners_.find(owner); found != listeners_.end()) found->second(method, params, from);
    if (method == "Target.detachedFromTarget" && target != owner) page_of_.erase(target);
  }

  // Guarded by the mutex. One of a context no page holds now goes its way.
  void attach_shared_worker(const Json& attached) {
    const Json info = attached.value("targetInfo", Json::object());
    // The browser tells here of the pages attached by name too.
    if (info.value("type", "") != "shared_worker") return;
    const std::string worker = attached.value("sessionId", "");
    const std::string context = info.value("browserContextId", "");
    auto page = page_of_context_.find(context);
    if (page == page_of_context_.end()) {
      client_->send("Runtime.runIfWaitingForDebugger", Json::object(), worker);
      return client_->send("Target.detachFromTarget", {{"sessionId", worker}});
    }
    page_of_[worker] = page->second;
    if (auto found = listeners_.find(page->second); found != listeners_.end()) {
      found->second("Target.attachedToTarget", attached, "");
    }
  }

  std::optional<JobProcess> process_;
  std::unique_ptr<chromium::DevToolsClient> client_;
  std::filesystem::path profile_, temporary_;
  std::mutex mutex_;
  std::map<std::string, Listener> listeners_;  // by page session
  std::map<std::string, std::string> page_of_;  // session -> the page session it serves
  std::map<std::string, std::string> page_of_context_;  // browser context -> its page session
  bool broken_ = false;
};

namespace {

// One page printed in a context of its own, each step waited for while the
// job's stop and the verification's time are watched.
class PagePrint {
 public:
  PagePrint(SharedBrowser& browser, const PageVisit& visit)
      : browser_(browser), visit_(visit), start_(visit.clock->now()) {}

  ~PagePrint() {
    if (!session_.empty()) browser_.forget(session_);
    if (context_.empty()) return;
    // Throwing the context away closes its page and ends its processes.
    auto disposed = browser_.send("Target.disposeBrowserContext", {{"browserContextId", context_}});
    if (disposed.wait_for(kContextDisposal) != std::future_status::ready || !disposed.get()) browser_.mark_broken();
  }

  // None: the browser ended or refused a step, so it printed nothing.
  using Failure = std::optional<ApiError>;

  std::expected<std::string, Failure> print() {
    context_ = TRY(step(browser_.send("Target.createBrowserContext", Json::object())))
                   .value("browserContextId", "");
    const Json target = TRY(
        step(browser_.send("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context_}})));
    const Json attached = TRY(step(browser_.send(
        "Target.attachToTarget", {{"targetId", target.value("targetId", "")}, {"flatten", true}})));
    session_ = attached.value("sessionId", "");
    auto spent = std::make_shared<std::promise<Result<Json>>>();
    auto budget_spent = spent->get_future();
    browser_.listen(session_, context_, [this, spent, told = false](const std::string& method, const Json& params,
                                                          const std::string& session) mutable {
      if (method == "Fetch.requestPaused") return continue_with_own_headers(params, session);
      if (method == "Target.attachedToTarget") return hold_worker_requests(params);
      if (told) return;
      const bool page_ended = method == "Target.detachedFromTarget" && params.value("sessionId", "") == session_;
      if (method == "Emulation.virtualTimeBudgetExpired" && session == session_) spent->set_value(Json::object());
      else if ((method == "Inspector.targetCrashed" && session == session_) || page_ended)
        spent->set_value(std::unexpected("The page ended."));
      else return;
      told = true;
    });
    TRY(step(browser_.send("Inspector.enable", Json::object(), session_)));
    TRY(hold_own_origin_requests());
    TRY(step(browser_.send("Page.navigate", {{"url", visit_.page}}, session_)));
    // From the page's start on, its clock stands still while its fetches are
    // under way and runs ahead when it only waits for its timers. Set once
    // the page is there: a policy set on the blank page before does not
    // follow the page into the process that serves its site.
    TRY(step(browser_.send("Emulation.setVirtualTimePolicy",
                           {{"policy", "pauseIfNetworkFetchesPending"}, {"budget", kPageTimeBudget.count()}},
                           session_)));
    TRY(step(std::move(budget_spent)));
    // The document as the browser serializes it, which the page's own
    // scripts cannot change the way of.
    const Json root = TRY(step(browser_.send("DOM.getDocument", {{"depth", 0}}, session_)));
    const Json html = TRY(step(browser_.send(
        "DOM.getOuterHTML", {{"nodeId", root.contains("root") ? root["root"].value("nodeId", 0) : 0}}, session_)));
    std::string document = html.value("outerHTML", "");
    if (document.size() > kBrowserOutputLimit) document.resize(kBrowserOutputLimit);
    return document;
  }

 private:
  // The page's requests to its own origin are held until they carry the
  // visit's headers, and so are those of its frames of that origin, which
  // run in the page's own process.
  std::expected<Json, Failure> hold_own_origin_requests() {
    if (visit_.own_origin_headers.empty()) return Json::object();
    // An address with no origin is held to nothing: its requests carry no
    // headers, and the release's data refuses them.
    const auto page = parse_url(visit_.page);
    if (!page) return Json::object();
    for (const auto& [name, value] : visit_.own_origin_headers) own_headers_.push_back({page->origin(), name, value});
    // A service worker's requests leave from a target of its own, which the
    // page's interception does not see: each worker the page starts waits at
    // its start until its requests are held too.
    TRY(step(browser_.send("Target.setAutoAttach", kAutoAttachWaiting, session_)));
    return step(browser_.send("Fetch.enable", own_origin_patterns(), session_));
  }

  Json own_origin_patterns() const {
    return {{"patterns", Json::array({{{"urlPattern", own_headers_.front().origin + "/*"}}})}};
  }

  // On the browser's reader thread: a target the page, its context or one of
  // its workers started, waiting to run. A worker's requests to the page's
  // origin are held as the page's are, and so are those of the workers it
  // starts in turn; any other target (a frame of another site) runs as it is.
  void hold_worker_requests(const Json& attached) {
    const std::string worker = attached.value("sessionId", "");
    const std::string type = attached.value("targetInfo", Json::object()).value("type", "");
    const bool worker_type = type == "worker" || type == "shared_worker" || type == "service_worker";
    if (worker_type && !own_headers_.empty()) {
      (void)browser_.send("Fetch.enable", own_origin_patterns(), worker);
      (void)browser_.send("Target.setAutoAttach", kAutoAttachWaiting, worker);
    }
    (void)browser_.send("Runtime.runIfWaitingForDebugger", Json::object(), worker);
  }

  // On the browser's reader thread.
  void continue_with_own_headers(const Json& paused, const std::string& session) {
    Json go_on{{"requestId", paused.value("requestId", "")}};
    if (auto headers = chromium::paused_request_headers(paused.value("request", Json::object()), own_headers_)) {
      go_on["headers"] = *headers;
    }
    (void)browser_.send("Fetch.continueRequest", go_on, session);
  }

  std::expected<Json, Failure> step(std::future<Result<Json>> answer) {
    while (true) {
      if (visit_.stop_requested()) return std::unexpected(api_error(499, "Verification was stopped."));
      if (visit_.clock->now() - start_ > kBrowserTimeLimit) {
        return std::unexpected(api_error(504, "The browser did not finish the checks in time."));
      }
      if (answer.wait_for(kBrowserPoll) == std::future_status::ready) {
        Result<Json> result = answer.get();
        if (result) return std::move(*result);
        return std::unexpected(std::nullopt);
      }
      // A browser that ended while something outside it holds its channel
      // open would leave the answer waiting for ever.
      if (!browser_.alive()) return std::unexpected(std::nullopt);
    }
  }

  SharedBrowser& browser_;
  const PageVisit& visit_;
  std::vector<shell::OriginHeader> own_headers_;
  const Clock::Instant start_;
  std::string context_;
  std::string session_;
};

}  // namespace

VerificationBrowsers::VerificationBrowsers(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {
  idle_watch_ = std::thread([this] { end_idle_browsers(); });
}

VerificationBrowsers::~VerificationBrowsers() {
  {
    std::lock_guard guard(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  idle_watch_.join();
  // Each browser ends with the last reference to it.
  std::lock_guard guard(mutex_);
  browsers_.clear();
}

std::expected<std::string, ApiError> VerificationBrowsers::print_page(const PageVisit& visit) {
  auto browser = TRY(acquire(visit));
  std::expected<std::string, PagePrint::Failure> printed;
  {
    PagePrint print(*browser, visit);
    printed = print.print();
  }
  release(browser);
  if (printed) return std::move(*printed);
  // A browser that ended or refused a step printed nothing, which reads as a
  // page never reached.
  if (!printed.error()) return std::string();
  return std::unexpected(std::move(*printed.error()));
}

std::expected<std::shared_ptr<SharedBrowser>, ApiError> VerificationBrowsers::acquire(const PageVisit& visit) {
  std::lock_guard guard(mutex_);
  auto& slot = browsers_[visit.program];
  // A browser that ended or broke stays with the verifications still on it
  // and goes with the last of them.
  if (!slot || !slot->alive()) {
    slot.reset();
    slot = TRY(SharedBrowser::start(visit));
    ++started_;
  }
  ++slot->users;
  return slot;
}

void VerificationBrowsers::release(const std::shared_ptr<SharedBrowser>& browser) {
  {
    std::lock_guard guard(mutex_);
    --browser->users;
    browser->idle_since = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void VerificationBrowsers::end_idle_browsers() {
  std::unique_lock guard(mutex_);
  while (!ending_) {
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::vector<std::shared_ptr<SharedBrowser>> ended;
    for (auto entry = browsers_.begin(); entry != browsers_.end();) {
      auto& browser = entry->second;
      if (browser && browser->users == 0 && (now - browser->idle_since >= idle_limit_ || !browser->alive())) {
        ended.push_back(std::move(browser));
        entry = browsers_.erase(entry);
        continue;
      }
      if (browser && browser->users == 0) next = std::min(next, browser->idle_since + idle_limit_);
      ++entry;
    }
    if (!ended.empty()) {
      // Ending a browser waits for its processes and removes its folders:
      // not under the lock, but counted as running until done.
      ending_browsers_ += ended.size();
      guard.unlock();
      const std::size_t count = ended.size();
      ended.clear();
      guard.lock();
      ending_browsers_ -= count;
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max()) changed_.wait(guard);
    else changed_.wait_until(guard, next);
  }
}

std::size_t VerificationBrowsers::running() const {
  std::lock_guard guard(mutex_);
  return browsers_.size() + ending_browsers_;
}

std::size_t VerificationBrowsers::started() const {
  std::lock_guard guard(mutex_);
  return started_;
}

std::vector<std::string> verification_browser_arguments(const std::filesystem::path& profile) {
  std::vector<std::string> arguments = chromium::headless_arguments();
  for (const char* argument : {"--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                               "--disable-sync", "--disable-background-networking", "--mute-audio", "--hide-scrollbars"}) {
    arguments.emplace_back(argument);
  }
  arguments.push_back("--user-data-dir=" + profile.string());
  arguments.emplace_back("--remote-debugging-pipe");
  for (auto& argument : chromium::shared_memory_arguments()) arguments.push_back(std::move(argument));
  // The browser's own sandbox refuses to start as root; the bounded process
  // group still holds it.
  if (::geteuid() == 0) arguments.emplace_back("--no-sandbox");
  return arguments;
}

std::filesystem::path browser_temporary_parent(const std::filesystem::path& preferred) {
  if (!preferred.empty() && preferred.is_absolute() &&
      preferred.string().size() + kBrowserSocketTail < kSocketPathRoom) {
    return preferred;
  }
  return "/tmp";
}

}  // namespace elvast::delivery
