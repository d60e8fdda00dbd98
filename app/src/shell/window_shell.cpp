/*
 * Holds the parts of the shell that need no engine: how scheme addresses are written and read
 * back, the wording of shared failures, and base-class methods built on the engine's virtual
 * calls. The engine's address form picks which of the two spellings is written or recognised, so
 * both directions must change together. The three plug-in slots share one mutex, held only to
 * store, test or copy a handler, and the copy is called after the lock is released.
 */
#include "shell/window_shell.h"

#include <algorithm>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/http_headers.h"
#include "core/try.h"

namespace elvast::shell {

bool is_reserved_key(const std::vector<ReservedKey>& reserved, const KeyChord& chord, bool shift) {
  // Ctrl and Alt must match exactly since they are part of the chord: an entry for key 116 without
  // Ctrl does not take Ctrl+116.
  return std::ranges::any_of(reserved, [&](const ReservedKey& key) { return key.chord == chord && (shift || !key.needs_shift); });
}

std::string_view SchemeRequest::header(std::string_view name) const {
  // The view points at text the request holds, so it must not outlive the request; a missing
  // header and an empty one look the same to the caller.
  return find_header(headers, name).value_or(std::string_view());
}

std::string scheme_origin(std::string_view scheme, SchemeAddress address) {
  if (address == SchemeAddress::own_scheme) return fmt::format("{}://localhost", scheme);
  return fmt::format("http://{}.localhost", scheme);
}

std::string scheme_of_address(std::string_view url, SchemeAddress address) {
  constexpr std::string_view localhost = "localhost";
  if (address == SchemeAddress::own_scheme) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    auto host = url.substr(colon + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    return host == localhost ? std::string(url.substr(0, colon)) : std::string();
  }
  constexpr std::string_view prefix = "http://";
  if (!url.starts_with(prefix)) return {};
  url.remove_prefix(prefix.size());
  auto host = url.substr(0, url.find_first_of("/?#"));
  // The length test comes before the index so the subtraction cannot wrap, and it demands a name
  // before the dot. "memory.localhost" has 16 characters, so the dot is looked for at 16 - 9 - 1 =
  // 6; a bare ".localhost" has 10 and is turned away.
  if (!host.ends_with(localhost) || host.size() <= localhost.size() + 1 || host[host.size() - localhost.size() - 1] != '.') {
    return {};
  }
  auto name = host.substr(0, host.size() - localhost.size() - 1);
  // Only a single label counts as a scheme: "a.b.localhost" gives "".
  return name.find('.') == std::string_view::npos ? std::string(name) : std::string();
}

std::string scheme_origin(std::string_view scheme) { return scheme_origin(scheme, SchemeAddress::localhost_host); }

std::string_view load_failure_name(LoadFailure::Reason reason) {
  switch (reason) {
    case LoadFailure::Reason::no_such_host: return "host";
    case LoadFailure::Reason::refused: return "refused";
    case LoadFailure::Reason::timed_out: return "timeout";
    case LoadFailure::Reason::offline: return "offline";
    case LoadFailure::Reason::certificate: return "certificate";
    case LoadFailure::Reason::other: break;
  }
  return "failed";
}

namespace {
std::string page_in(std::string_view origin, std::string_view path) {
  // One leading slash is dropped, so "/index.html" and "index.html" give the same address; an
  // empty path gives the origin with a closing slash.
  if (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", origin, path);
}
}  // namespace

std::string app_page_url(std::string_view path) { return page_in(scheme_origin(kAppScheme), path); }

Result<std::string> WindowShell::evaluate_and_wait(const std::string& label, const std::string& script,
                                                   std::chrono::milliseconds timeout) {
  // Shared with the callback because the wait below may give up first: a late answer then still
  // has a live promise to settle. The callback must run at most once, as setting a promise twice
  // throws.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto arrived = answer->get_future();
  evaluate(label, script, [answer](Result<std::string> text) { answer->set_value(std::move(text)); }, timeout);
  // The engine settles the evaluation by `timeout`; the margin covers an
  // engine whose loop is too busy to tell it at once.
  if (arrived.wait_for(timeout + std::chrono::milliseconds(500)) != std::future_status::ready) {
    return std::unexpected(std::string("The page did not answer in time."));
  }
  return arrived.get();
}

std::string WindowShell::origin_of(std::string_view scheme) const { return scheme_origin(scheme, scheme_address()); }

Result<PhysicalPosition> WindowShell::cursor_position() const {
  return std::unexpected(std::string("This window engine cannot tell where the pointer is."));
}

Status WindowShell::place_popup(const std::string& label, const std::string& owner, PhysicalRect in_owner) {
  // Each step that fails ends the call, so a failed move leaves the popup already resized. With
  // the owner's inner area at (100, 50) and a popup at (20, 30) in it, the window goes to (120,
  // 80).
  auto origin = TRY(inner_position(owner));
  TRY(set_window_size(label, in_owner.size));
  return set_window_position(label, {origin.x + in_owner.position.x, origin.y + in_owner.position.y});
}

std::vector<LogicalRect> WindowShell::screen_work_areas() const { return {}; }

std::string WindowShell::page_url(std::string_view path) const { return page_in(origin_of(kAppScheme), path); }

std::string window_not_open_message(std::string_view label) {
  return fmt::format("The window “{}” is not open.", label);
}

std::string webview_not_open_message(std::string_view label) {
  return fmt::format("The web view “{}” is not open.", label);
}

std::string command_refused_message(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

std::string unknown_command_message(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

void WindowShell::set_opener(Opener opener) {
  std::lock_guard lock(plugins_mutex_);
  opener_ = std::move(opener);
}

Status WindowShell::open_with_system(const std::string& target) {
  Opener opener;
  {
    // Calling a copy outside the lock lets the opener use the plug-in methods itself, which would
    // deadlock on this non-recursive mutex, and keeps a slow one from holding up other threads.
    std::lock_guard lock(plugins_mutex_);
    opener = opener_;
  }
  if (!opener) return std::unexpected("This computer has no program to open that with.");
  return opener(target);
}

void WindowShell::set_update_installer(UpdateInstaller installer) {
  std::lock_guard lock(plugins_mutex_);
  installer_ = std::move(installer);
}

Status WindowShell::install_update(std::string package) {
  UpdateInstaller installer;
  {
    std::lock_guard lock(plugins_mutex_);
    installer = installer_;
  }
  if (!installer) return std::unexpected("Updates cannot be installed on this computer.");
  return installer(std::move(package));
}

void WindowShell::set_folder_chooser(FolderChooser chooser) {
  std::lock_guard lock(plugins_mutex_);
  folder_chooser_ = std::move(chooser);
}

bool WindowShell::can_choose_folder() const {
  // The answer holds only for this moment, as another thread may replace the chooser before it is
  // used; choosing therefore tests its own copy again.
  std::lock_guard lock(plugins_mutex_);
  return static_cast<bool>(folder_chooser_);
}

void WindowShell::choose_folder(const std::string& window_label, FolderChoice done) {
  FolderChooser chooser;
  {
    std::lock_guard lock(plugins_mutex_);
    chooser = folder_chooser_;
  }
  // Runs on the calling thread, before this method returns and with the lock already released.
  if (!chooser) return done(std::nullopt);
  chooser(window_label, std::move(done));
}

}  // namespace elvast::shell
