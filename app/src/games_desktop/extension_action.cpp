/*
 * Installs or removes the Games extension and keeps the stored progress, the enabled setting and
 * the events sent to the pages in step. The progress in the App doubles as the claim on an
 * install: whoever changes it to the installing phase does the work, and others are turned away
 * while it stands. A mutex over the extension's files orders that claim against a removal. Both
 * actions run to their end on the calling thread, and the answer is the extension's status or a
 * sentence saying why not.
 */
#include "games_desktop/extension_action.h"

#include <mutex>

#include "core/settings.h"
#include "core/try.h"
#include "games/extension/extension_install.h"
#include "games/extension/games_extension.h"
#include "games/lib/games_library.h"
#include "games_desktop/games_view.h"
#include "room/room.h"
#include "shell/window_shell.h"

namespace elvast {
namespace {

// The progress is null until an action has set it, so the object test has to come before the
// lookup of the phase.
bool is_installing(const Json& progress) { return progress.is_object() && progress.value("phase", "") == "installing"; }

// Held by a removal from its look at the progress until its files are gone,
// and by an install while it looks and claims: an install asked for
// meanwhile starts after the removal, never among files being deleted.
std::mutex& extension_files_lock() {
  static std::mutex lock;
  return lock;
}

// An install that ends without saying how (an exception out of the file
// system, say) is recorded as failed, so the catalogue never shows it
// installing for ever.
class InstallOutcomeGuard {
 public:
  // Does nothing after a normal end: install has by then replaced the installing phase with
  // installed or failed, and the destructor changes only a progress still marked as installing.
  InstallOutcomeGuard(AppHandle& handle, App& app) : handle_(handle), app_(app) {}
  ~InstallOutcomeGuard() {
    const Json failed{{"error", "Games could not be installed."}, {"phase", "failed"}};
    // The look and the change share one call, and the event is sent only after that call has
    // returned.
    const bool stuck = app_.extension_status.with([&](Json& progress) {
      if (!is_installing(progress)) return false;
      progress = failed;
      return true;
    });
    if (stuck) handle_.shell().emit_to_all("games-extension", failed);
  }
  InstallOutcomeGuard(const InstallOutcomeGuard&) = delete;
  InstallOutcomeGuard& operator=(const InstallOutcomeGuard&) = delete;

 private:
  AppHandle& handle_;
  App& app_;
};

// Every page hears the change; the events go out in this order.
void announce(AppHandle& handle, bool enabled, const Json& progress) {
  auto& shell = handle.shell();
  shell.emit_to_all("settings-changed", Json{{"gamesEnabled", enabled}});
  shell.emit_to_all("games-extension", progress);
  shell.emit_to_all("status", Json(nullptr));
}

// Changes the running App's flag and the settings together, so the two do not disagree.
void keep_games_enabled(App& app, bool enabled) {
  app.games_enabled = enabled;
  app.settings.with([&](Settings& settings) { set_games_enabled(settings, enabled); });
}

// Reports at most four times a second, and always the last chunk.
class ProgressReporter {
 public:
  ProgressReporter(AppHandle& handle, App& app, Clock& clock) : handle_(handle), app_(app), clock_(clock), last_(clock.now()) {}

  void operator()(std::uint64_t received, std::uint64_t total, const std::string& file) {
    const auto now = clock_.now();
    // A clock reading behind the last report counts as no time passed.
    const auto elapsed = now > last_ ? now - last_ : Clock::Instant::duration::zero();
    // With chunks at 100, 200 and 300 ms after the start, the first two are silent and the third
    // is sent; the next period then counts from 300 ms.
    if (elapsed < kExtensionProgressPeriod && received != total) return;
    last_ = now;
    const Json progress{{"file", file}, {"phase", "installing"}, {"received", received}, {"total", total}};
    app_.extension_status.set(progress);
    handle_.shell().emit_to_all("games-extension", progress);
  }

 private:
  AppHandle& handle_;
  App& app_;
  Clock& clock_;
  Clock::Instant last_;
};

// The checks before the claim return without touching the progress or sending an event, so a
// refused install leaves the pages as they were.
std::expected<Json, std::string> install(AppHandle& handle, App& app, Clock& clock) {
  const Extension& extension = *app.extension;
  if (!build_has_player(app)) return std::unexpected(std::string(kNoPlayerInThisBuild));
  if (extension_installed(extension)) return extension_status_json(extension);
  const std::uint64_t total = extension.manifest ? extension::manifest_bytes(*extension.manifest) : 0;
  // Of two installs asked for at once, the first sets the phase and the second finds it set and
  // gets false. The files lock is held for the claim alone, not for the download; a removal under
  // way makes the claim wait.
  const bool started = [&] {
    std::lock_guard files(extension_files_lock());
    return app.extension_status.with([&](Json& progress) {
      if (is_installing(progress)) return false;
      progress = Json{{"file", ""}, {"phase", "installing"}, {"received", 0}, {"total", total}};
      return true;
    });
  }();
  if (!started) return std::unexpected("Games is already being installed.");
  // Made only once the claim is won. Were it made earlier, a refused second caller would mark the
  // first caller's running install as failed.
  InstallOutcomeGuard settles(handle, app);
  handle.shell().emit_to_all("games-extension", app.extension_status.get());

  ProgressReporter reporter(handle, app, clock);
  auto source = install_games_extension(app, [&reporter](std::uint64_t r, std::uint64_t t, const std::string& f) { reporter(r, t, f); });
  if (!source) {
    const Json failed{{"error", source.error()}, {"phase", "failed"}};
    app.extension_status.set(failed);
    handle.shell().emit_to_all("games-extension", failed);
    return std::unexpected(source.error());
  }
  if (auto player = installed_player_path(extension)) set_player_path(*app.games, *player);
  if (auto packs = installed_pack_folder(extension)) {
    ignore_failure(install_shipped_pack(*app.games, *packs),
                   "the player is installed; a pack that cannot be added is offered again by the next update");
  }
  // Stored before it is announced, so a page that asks for the status on hearing the event gets
  // the new one.
  const Json installed{{"phase", "installed"}, {"source", *source}};
  app.extension_status.set(installed);
  keep_games_enabled(app, true);
  announce(handle, true, installed);
  return extension_status_json(extension);
}

std::expected<Json, std::string> remove(AppHandle& handle, App& app) {
  if (room_phase(*app.room) != RoomPhase::idle) return std::unexpected("Close the room before removing Games.");
  {
    std::lock_guard files(extension_files_lock());
    // Read under the same lock as the claim: either the install has claimed and the removal gives
    // up, or the files are gone before an install can claim.
    if (is_installing(app.extension_status.get())) return std::unexpected("Games is being installed; wait for it to finish.");
    if (auto removed = remove_games_extension(*app.extension); !removed) return std::unexpected(removed.error());
  }
  const Json progress{{"phase", "removed"}};
  app.extension_status.set(progress);
  keep_games_enabled(app, false);
  announce(handle, false, progress);
  return extension_status_json(*app.extension);
}

}  // namespace

std::expected<std::string, std::string> install_games_extension(
    App& app, const std::function<void(std::uint64_t, std::uint64_t, const std::string&)>& progress) {
  // An error here ends the install; only a plain false, nothing adopted, leads on to the download.
  auto adopted = install_shipped_extension(*app.extension, app.resource_folder);
  if (!adopted) return std::unexpected(adopted.error());
  if (*adopted) return std::string("adopted");
  if (!app.games_extension_address) return std::unexpected("This build does not say where its Games extension is published.");
  auto downloaded = install_published_extension(*app.extension, *app.games_extension_address, app.fixture_certificate, progress);
  if (!downloaded) return std::unexpected(downloaded.error());
  return std::string("downloaded");
}

std::expected<Json, std::string> run_games_extension_action(AppHandle& handle, App& app, const std::string& action,
                                                            Clock& clock) {
  if (action == "install") return install(handle, app, clock);
  if (action == "remove") return remove(handle, app);
  return std::unexpected("Unknown extension action.");
}

}  // namespace elvast
