#include "main/later_starts.h"

#include <cstdio>
#include <memory>

#include "app/app.h"
#include "app/main_window_events.h"
#include "commands/main_window.h"
#include "core/json.h"
#include "core/launch_target.h"
#include "core/try.h"
#include "threads/named_thread.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kMainWindow[] = "main";
// The holder's answers: it opened the target, or it is quitting and the later
// start should wait for the folder instead.
constexpr char kOpened[] = "opened";
constexpr char kQuitting[] = "quitting";
// How soon a later start looks again at a holder that is starting or quitting.
constexpr auto kLookAgain = 100ms;

std::string request_of(const StartOptions& options) {
  const auto target = launch_target_of(options);
  return Json{{"open", target ? Json(*target) : Json(nullptr)}}.dump();
}

// The target a request names when it is a valid one; none for anything else.
std::optional<std::string> target_of(const std::string& request) {
  const Json parsed = Json::parse(request, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto open = parsed.find("open");
  if (open == parsed.end() || !open->is_string()) return std::nullopt;
  const auto text = open->get<std::string>();
  if (!parse_launch_target(text)) return std::nullopt;
  return text;
}

bool is_games_target(const std::string& target) { return target == "games" || target == "game:room"; }

}  // namespace

std::expected<std::optional<FolderClaim>, int> claim_or_hand_over(const fs::path& data_folder,
                                                                  const StartOptions& options,
                                                                  std::chrono::milliseconds patience) {
  const fs::path folder = data_folder / "desktop";
  const std::string request = request_of(options);
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto claim = claim_folder(folder);
    if (claim) return std::optional<FolderClaim>(std::move(*claim));
    if (!claim.error().held_elsewhere) {
      std::fprintf(stderr, "The data folder could not be guarded against a second Elvast (%s).\n",
                   claim.error().message.c_str());
      return std::optional<FolderClaim>();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    // A holder still starting answers once its window is up; one quitting
    // (or gone) answers no more, and the folder is free soon.
    if (ask_folder_holder(folder, request, left).value_or("") == kOpened) {
      std::puts("Elvast is already open with this data folder; its window was brought forward.");
      return std::unexpected(0);
    }
    std::this_thread::sleep_for(kLookAgain);
  }
  std::fputs("Elvast could not start: Elvast is already open with this data folder and does not answer. "
             "Close it, then start Elvast again.\n",
             stderr);
  return std::unexpected(1);
}

LaterStarts::LaterStarts(AppHandle& handle, FolderClaim& claim) : claim_(claim) {
  auto answer = [&handle, &claim] {
    while (auto request = claim.next_request()) {
      auto app = handle.app();
      if (!app || app->quitting) {
        request->answer(kQuitting);
        continue;
      }
      // Answered from the window's own thread once the target is open: a
      // window closing meanwhile, or a loop that has ended and never runs the
      // task, must not tell the later start that its target was opened. An
      // unanswered request is closed with its task, and the later start then
      // waits for the folder.
      auto pending = std::make_shared<FolderClaim::Request>(std::move(*request));
      handle.shell().post([&handle, pending] {
        pending->answer(open_for_later_start(handle, target_of(pending->text())) ? kOpened : kQuitting);
      });
    }
  };
  auto started = start_joinable_thread(std::nullopt, answer);
  // Without the thread a later start is not answered and says so itself.
  if (started) answering_ = std::move(*started);
}

LaterStarts::~LaterStarts() {
  claim_.stop_listening();
  if (answering_) answering_->join();
}

bool open_for_later_start(AppHandle& handle, const std::optional<std::string>& target) {
  auto& shell = handle.shell();
  auto app = handle.app();
  if (!app || app->quitting || !shell.has_window(kMainWindow)) return false;
  ignore_failure(shell.focus_window(kMainWindow), "a window manager may keep the focus elsewhere; the target opens either way");
  if (!target) return true;
  if (app->local_workspace) {
    ignore_failure(shell.emit(shell_webview_label(kMainWindow), "open-launch", Json{{"target", *target}}),
                   "a shell page that is gone has nothing to open");
    return true;
  }
  if (is_games_target(*target)) show_games_view(handle, true);
  return true;
}

}  // namespace elvast
