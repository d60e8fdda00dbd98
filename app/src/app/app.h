#pragma once
// The one shared state of the windowed process, built once before the first
// window and never replaced; every command, scheme request, window handler
// and thread reaches it through the application handle.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/browser_fields.h"
#include "app/guarded.h"
#include "app/hosted_site.h"
#include "app/website.h"
#include "core/agent_folders.h"
#include "core/json.h"
#include "core/local_profile.h"
#include "core/settings.h"
#include "fixture/fixture_file.h"
#include "threads/clock.h"
#include "hosted/workspace_transport.h"
#include "updates/update_manager.h"

namespace elvast::memory {
class MemoryStore;
}

namespace elvast::corvana {
class CorvanaStore;
}

namespace elvast::devices {
class DevicesStore;
class RunStore;
}

namespace elvast::delivery {
struct Delivery;
}

namespace elvast {

struct MemoryServices;
struct AgentsStore;
struct ChatService;
struct CorvanaServices;
struct DevicesServices;
struct Extension;
struct Games;
class Room;

// The Games sign-in through the main-site tab: whether one runs, whose
// finished last and the sentence of the last attempt that left one.
struct GamesLink {
  std::optional<std::string> note;
  std::optional<std::string> last_linked_account;
  bool running = false;
};

namespace shell {
class WindowShell;
}

// What the built-in configuration tells start-up about this program.
struct AppIdentity {
  std::string identifier;    // reverse-domain; ".beta" at the end selects the beta edition
  std::string version;       // major.minor.patch
  std::string product_name;  // never empty
};

inline constexpr std::string_view kBetaEdition = "beta";
inline constexpr std::string_view kStableEdition = "stable";

struct App {
  // ---- fixed after construction ----
  std::filesystem::path resource_folder;  // the program's shipped resources
  std::filesystem::path data_folder;      // every store lives under it
  std::optional<std::filesystem::path> webview_data_folder;  // test mode: <data>/webview
  std::vector<std::string> browser_arguments;  // test mode with a debug port
  std::optional<Fixture> fixture;               // test mode
  std::optional<std::string> fixture_certificate;  // present exactly in test mode
  std::optional<std::string> pending_launch_target;  // a valid --open target
  std::chrono::seconds first_update_delay{20};
  std::string credential_entry_name;  // of the Games sign-in
  std::string edition;                // "beta" or "stable"
  bool fixture_mode = false;
  bool install_updates = true;
  bool automation = false;
  bool local_workspace = false;  // beta edition and no automation
  bool fixture_sandbox_runtime = false;

  // ---- Games: always present once built ----
  std::string trusted_pack_keys;              // the key list text the packs are checked with
  std::shared_ptr<const Extension> extension;  // the Games extension descriptor
  std::optional<std::string> games_extension_address;  // where the published extension lies
  std::shared_ptr<Games> games;
  std::shared_ptr<Room> room;
  // The hosted website the main-site tab shows, and the same site as Games
  // and the status report reach it through that tab (plugged in once the
  // window shell exists).
  std::shared_ptr<Website> website;
  std::shared_ptr<HostedSite> hosted_site;

  // ---- the local workspace: present only with a loaded profile ----
  std::shared_ptr<WorkspaceTransport> workspace_transport;
  std::shared_ptr<memory::MemoryStore> memory_store;  // the profile's memory/memory.sqlite
  std::shared_ptr<devices::DevicesStore> devices_store;  // <data>/devices
  std::shared_ptr<devices::RunStore> run_store;          // <data>/runs.sqlite and <data>/runs
  std::shared_ptr<DevicesServices> devices_services;     // the context of the `devices` scheme
  std::shared_ptr<MemoryServices> local_memory;       // the Memory context of the `memory` scheme
  std::shared_ptr<AgentsStore> agents_store;          // the profile's agents, in memory.sqlite
  std::shared_ptr<ChatService> chat;                  // the profile's conversations, in memory.sqlite
  std::shared_ptr<corvana::CorvanaStore> corvana_store;  // <data>/corvana, the person named by the profile
  std::shared_ptr<CorvanaServices> corvana_services;     // the context of the `corvana` scheme
  std::shared_ptr<delivery::Delivery> delivery;          // <data>/delivery, the jobs and the served releases
  // The host grants and the jobs' folders, which the program's own lookups
  // of programs pass over while the stores are open.
  std::unique_ptr<AgentFolderSource> agent_folders;
  // The curation scheduler's thread, holding chat and the agents; stopped and
  // joined as App goes, before the stores it holds close.
  std::jthread curation_scheduler;

  // ---- changed while the program runs, each under its own lock ----
  Guarded<Settings> settings;  // as loaded and counted at start-up
  Guarded<std::optional<LocalProfile>> profile;  // only with the local workspace
  Guarded<Json> desktop_ui{Json{{"bundled", false}}};
  // The payload of the last `games-extension` event.
  Guarded<Json> extension_status{Json(nullptr)};
  Guarded<GamesLink> games_link;
  std::atomic<bool> games_enabled{false};  // mirrors the setting for readers without its lock
  std::atomic<bool> games_view{false};     // the main window shows the Games page
  // An update is being installed: one install at a time, and no play starts.
  std::atomic<bool> updating{false};
  // Taken by every read-change-write of desktop/browser-tabs.json.
  std::mutex saved_windows_lock;
  // Window label -> when the bounds of the window, moved or resized, are
  // written; present while a thread waits to write them (see saved_bounds.h).
  Guarded<std::map<std::string, Clock::Instant>> bounds_due;
  std::atomic<int> bounds_writers{0};  // those threads, until each has written
  // The time source of the waits above.
  Clock* clock = &system_clock();
  std::atomic<std::uint64_t> next_window_number{2};
  std::atomic<bool> quitting{false};
  BrowserFields browser;

  // ---- updates ----
  // The feed, the edition and the one update status; built at start-up.
  UpdateManager updates = create_update_manager({}, std::string(kStableEdition), "", {});
};

// The handle that every command, handler and thread holds: the window shell,
// the program's identity and, once the set-up step registered it, the App.
class AppHandle {
 public:
  AppHandle(shell::WindowShell& shell, AppIdentity identity) : shell_(shell), identity_(std::move(identity)) {}

  shell::WindowShell& shell() const { return shell_; }
  const AppIdentity& identity() const { return identity_; }

  // The App once registered; none before, and never in an automation run.
  std::shared_ptr<App> app() const { return app_.load(); }
  void register_app(std::shared_ptr<App> app) { app_.store(std::move(app)); }

 private:
  shell::WindowShell& shell_;
  AppIdentity identity_;
  std::atomic<std::shared_ptr<App>> app_;
};

}  // namespace elvast
