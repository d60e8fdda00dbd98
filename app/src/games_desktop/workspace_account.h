#pragma once
// Which workspace account is signed in, as Memory sync asks it: the session
// the main-site tab reports, with Games signed in as the same person (the
// workspace requests carry the Games sign-in).
#include <expected>
#include <string>

#include "app/app.h"
#include "core/json.h"
#include "games_desktop/games_link.h"

namespace elvast {

// {id, email} of the tab's person, or the sentence for the person: no tab or
// signed out, the site's own sentence, or an unreachable site. Signs Games in
// through the tab when it is signed in as nobody or someone else. Blocks
// while the page answers.
std::expected<Json, std::string> workspace_account(App& app, const TabSignInTiming& timing = {},
                                                   Clock& clock = system_clock());

}  // namespace elvast
