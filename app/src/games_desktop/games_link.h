#pragma once
// Signing in for Games through the main-site tab: a device-code sign-in that
// the hosted site approves on the person's behalf, so a person signed in on
// the site is signed in for Games without typing anything.
#include <chrono>
#include <string>
#include <variant>

#include "app/app.h"
#include "threads/clock.h"

namespace elvast {

// The client name the Games sign-in service is given.
inline constexpr std::string_view kTabClientName = "Elvast for Windows";

struct TabSignInOutcome {
  enum class Kind { start_failed, refused, linked };
  Kind kind = Kind::linked;
  std::string message;
};

struct TabSignInTiming {
  std::chrono::milliseconds after_approval{300};
  std::chrono::seconds default_poll{3};
  int polls = 10;
};

// Signs any earlier Games account out, starts a sign-in, has the tab's site
// approve the code, polls until it completes and checks that the Games
// account is the one the tab is signed in with. Blocks while it waits.
TabSignInOutcome sign_in_through_tab(App& app, const std::string& expected_account, const TabSignInTiming& timing = {},
                                     Clock& clock = system_clock());

// Signs Games in through the tab as `account` unless it already is. Every
// sign-in through the tab goes through here, one at a time: a second caller
// waits and then finds Games signed in as the person, where two at once
// would each sign the other's account out half-way and both would fail.
TabSignInOutcome link_games_through_tab(App& app, const std::string& account, const TabSignInTiming& timing = {},
                                        Clock& clock = system_clock());

// Starts the sign-in through the tab for the site's person on a thread of its
// own, unless Games has no downloads, is already signed in as that person,
// one runs, or one already finished for that person. Never waits.
void start_games_sign_in(AppHandle& handle, const SitePerson& person);

// Updates the Games pack after bringing the Games sign-in in line with the
// site's person (unless a sign-in through the tab already runs; a failed one
// leaves its sentence in the note), then tells the pages "status". Answers
// the pack update's outcome. Blocks.
Json emit_status(AppHandle& handle, App& app);

// The person signed out on the site: forgets the site's person, leaves the
// room (waiting at most 15 s for the player to save), signs Games out and
// clears the sign-in note, so the next person at a shared computer neither
// plays nor saves as the previous one. Pages hear "status" before and after.
// Blocks; `start_site_sign_out` runs it on a thread of its own.
void site_sign_out(AppHandle& handle);
void start_site_sign_out(AppHandle& handle);

}  // namespace elvast
