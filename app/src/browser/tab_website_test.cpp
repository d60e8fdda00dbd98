// Asking the hosted site through its tab, on a real browser, while the tab
// is leaving the page that was asked (the site's Home or a reload): a
// question that only reads is asked of the page that follows, an approval is
// never sent twice.
#include "browser/tab_website.h"
#include "browser/tab_questions.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "core/api_error.h"
#include "platform/chromium/chromium_shell.h"
#include "core/temp_folder.h"

namespace elvast::browser {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 30s;

HttpResponse page(const std::string& title) {
  return no_store_response(200, "text/html; charset=utf-8", "<!doctype html><title>" + title + "</title>");
}

HttpResponse person() { return json_response(200, {{"id", "person-1"}, {"email", "person@example.com"}}); }

// The site: its pages, and its API, whose first question is left unanswered
// while the tab goes on to the next page, as a person going Home would take
// it, so the page that asked never hears its answer.
class LeavingSite {
 public:
  std::function<void()> leave;

  void answer(const shell::SchemeRequest& request, const shell::SchemeResponder& respond) {
    if (request.url.ends_with("/next")) return respond(page("Next"));
    if (request.url.find("/elvast/api/") == std::string::npos) return respond(page("Home"));
    std::unique_lock lock(mutex_);
    if (++asked_ > 1) {
      lock.unlock();
      return respond(person());
    }
    held_ = respond;
    lock.unlock();
    leave();
  }

  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // Answers what is still held, before the browser goes.
  void release() {
    std::unique_lock lock(mutex_);
    auto held = std::exchange(held_, nullptr);
    lock.unlock();
    if (held) held(person());
  }

 private:
  std::mutex mutex_;
  int asked_ = 0;
  shell::SchemeResponder held_;
};

class TabWebsiteTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!chromium::find_chromium()) GTEST_SKIP() << "Chromium is not installed.";
    chromium::ChromiumOptions options;
    options.user_data_folder = folder_.path() / "browser";
    options.headless = true;
    auto started = chromium::ChromiumShell::start(options);
    ASSERT_TRUE(started) << started.error();
    shell_ = std::move(*started);
    shell_->register_scheme("site", [this](const std::string&, shell::SchemeRequest request,
                                           shell::SchemeResponder respond) { site_.answer(request, respond); });
    site_.leave = [this] {
      leaving_ = std::async(std::launch::async, [this] { return shell_->navigate("elvast", origin_ + "/next"); });
    };
    loop_ = std::thread([this] { shell_->run({}); });
    ASSERT_TRUE(shell_->create_window("main", {}));
    origin_ = shell::scheme_origin("site");
    auto website = new_website(origin_, std::nullopt, folder_.path());
    ASSERT_TRUE(website) << website.error();
    website_ = *website;

    shell::WebViewSettings settings;
    settings.url = origin_ + "/";
    settings.bounds = {{0, 0}, {800, 600}};
    ASSERT_TRUE(shell_->create_webview("main", "elvast", settings));
    ASSERT_TRUE(title_becomes("Home"));
  }

  void TearDown() override {
    if (!shell_) return;
    site_.release();
    shell_->exit(0);
    loop_.join();
  }

  bool title_becomes(const std::string& title) {
    for (auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;) {
      auto seen = eval_with_answer(*shell_, "elvast", "document.readyState === 'complete' && document.title");
      if (seen && *seen == Json(title)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  TempFolder folder_;
  std::unique_ptr<chromium::ChromiumShell> shell_;
  std::thread loop_;
  std::future<shell::Status> leaving_;
  LeavingSite site_;
  std::string origin_;
  std::shared_ptr<Website> website_;
};

TEST_F(TabWebsiteTest, AQuestionThatOnlyReadsIsAskedOfThePageThatReplacedTheOneAsked) {
  const AskOutcome outcome = ask_through_tab(*shell_, *website_, "elvast", "session", "");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->value("id", ""), "person-1");
  EXPECT_EQ(site_.asked(), 2);
  EXPECT_TRUE(title_becomes("Next"));
}

TEST_F(TabWebsiteTest, AnApprovalIsNeverSentTwice) {
  const AskOutcome outcome = ask_through_tab(*shell_, *website_, "elvast", "approve", "123456");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "The Elvast tab moved on; try again.");
  EXPECT_EQ(site_.asked(), 1);
}

}  // namespace
}  // namespace elvast::browser
