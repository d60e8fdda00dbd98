#pragma once
// Questions the program puts to the pages of tabs by running a short script
// in them: whether a local application or the main-site page holds unsaved
// work, and the request the desktop carries to a main-site page.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/json.h"
#include "updates/update_readiness.h"

namespace elvast::browser {

inline constexpr std::chrono::seconds kPageAnswerLimit{5};

// Runs the script and waits for its value as JSON; a string that holds a JSON
// object is read once more. Blocks: never call it on the run-loop thread.
std::expected<Json, std::string> eval_with_answer(shell::WindowShell& shell, const std::string& label,
                                                  const std::string& script,
                                                  std::chrono::milliseconds limit = kPageAnswerLimit);

// Asks each Memory, Devices and Corvana tab of the list, in order, and stops
// at the first busy tab or the first that could not answer.
WorkAnswer ask_local_tab_busy(shell::WindowShell& shell, const std::vector<std::string>& labels);
// Asks each main-site tab through the site's own leaving check; a tab with
// unsaved work wins, else the first tab's sentence, else nothing.
// A tab away from the site's origin is "not showing Elvast"; one on the
// access gateway's sign-in (of `website`, when given) has nothing to lose.
WorkAnswer ask_main_tab_unsaved(shell::WindowShell& shell, const std::string& website_origin,
                                const std::vector<std::string>& labels, const Website* website = nullptr);
// The verdict of `workspace_work` for one tab, or for every main-site tab and
// then every local tab: {work, reason}.
Json check_workspace_work(AppHandle& handle, const std::string& website_origin, const std::optional<std::string>& tab);

// Hands the tab's carried request to its page, if there is one; never waits.
void carry_to_hosted_tab(AppHandle& handle, const std::string& tab, const std::string& label);

}  // namespace elvast::browser
