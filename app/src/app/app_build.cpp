#include "app/app_build.h"

#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "agents/store/agents_store.h"
#include "agents/documents/builtin_agents.h"
#include "chat/agents_adapter/chat_agents_adapter.h"
#include "chat/chatgpt/chatgpt_connection.h"
#include "chat/mod/turn_machinery.h"
#include "app/delivery_opening.h"
#include "app/app_info.h"
#include "app/devices_opening.h"
#include "app/hosted_services.h"
#include "chat/store/service/chat_service.h"
#include "chat/store/service/chatgpt_access.h"
#include "config/app_config.h"
#include "app/project_folder_grant.h"
#include "core/json_file.h"
#include "core/try.h"
#include "core/url.h"
#include "curation/curation_schedule.h"
#include "curation/curation_tick.h"
#include "corvana/api/routes/corvana_services.h"
#include "delivery/sources/corvana_data_branches.h"
#include "corvana/store/corvana_store.h"
#include "devices/fixture/fixture_runtime.h"
#include "devices/bubblewrap/bubblewrap_runtime.h"
#include "devices/store/devices_store.h"
#include "feed/feed.h"
#include "games/extension/extension_install.h"
#include "games/extension/games_extension.h"
#include "games/lib/built_in_games.h"
#include "games/lib/games_library.h"
#include "memory/store/memory_services.h"
#include "memory/store/memory_store.h"
#include "memory/sync/sync_service.h"
#include "packages/package_registry.h"
#include "platform/credential_store.h"
#include "platform/sealer.h"
#include "platform/user_folders.h"
#include "room/room.h"
#include "updates/update_feed.h"

namespace elvast {

namespace fs = std::filesystem;

// What the steps share while App is being built.
struct Construction {
  const AppIdentity& identity;
  const StartOptions& options;
  App& app;
  std::weak_ptr<App> self;  // for the services that call back once App is registered
  AppHooks hooks;
  fs::path local_data_folder;
  UpdateFeedConfig update_feed{};  // none until a services step names one
  std::vector<TrustedKey> construction_keys;  // from the key step to the extension step
};

namespace {

using StepResult = Result<void, std::string>;

// About 68 years; a delay in milliseconds still fits every clock.
constexpr std::uint64_t kLongestUpdateDelay = std::numeric_limits<std::int32_t>::max();

fs::path fixture_data_folder(const fs::path& local_data_folder, const Fixture& fixture) {
  return fixture.data.value_or(local_data_folder / kFixtureModeFolder);
}

StepResult resolve_local_data_folder(Construction& c) {
  auto folder = local_data_folder(c.identity.identifier);
  if (!folder) return std::unexpected(folder.error());
  c.local_data_folder = std::move(*folder);
  return {};
}

// The shipped resources sit beside the executable.
StepResult resolve_resource_folder(Construction& c) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(fmt::format("The program's folder could not be found ({}).", error.message()));
  c.app.resource_folder = program.parent_path();
  return {};
}

StepResult choose_hosted_services(Construction& c) {
  if (c.options.automation_action) return std::unexpected("Automation runs only in fixture mode.");
  auto feed = update_feed_config(kDefaultUpdateFeed);
  if (!feed) return std::unexpected(feed.error());
  c.update_feed = std::move(*feed);
  c.app.data_folder = c.local_data_folder;
  c.app.credential_entry_name = kHostedCredentialEntry;
  return {};
}

StepResult choose_fixture_services(Construction& c) {
  auto fixture = load_fixture_file(*c.options.test_folder);
  if (!fixture) return std::unexpected(fixture.error());
  App& app = c.app;
  if (fixture->updates) {
    auto feed = parse_update_feed_url(*fixture->updates);
    if (!feed) return std::unexpected(feed.error());
    c.update_feed = UpdateFeedConfig{std::move(*feed), fixture->certificate_pem};
  }
  app.fixture_mode = true;
  app.fixture_certificate = fixture->certificate_pem;
  app.data_folder = fixture_data_folder(c.local_data_folder, *fixture);
  if (fixture->update_check_delay) {
    // A delay beyond any lifetime of the program means "not while it runs".
    app.first_update_delay = std::chrono::seconds(std::min<std::uint64_t>(*fixture->update_check_delay, kLongestUpdateDelay));
  }
  app.install_updates = fixture->install_updates;
  app.credential_entry_name = kFixtureCredentialEntry;
  app.fixture = std::move(*fixture);
  return {};
}

StepResult choose_services(Construction& c) {
  c.app.automation = c.options.automation_action.has_value();
  return c.options.test_folder ? choose_fixture_services(c) : choose_hosted_services(c);
}

// The web views of test mode keep their profile in the data folder and open
// the debugging port the fixture asks for.
StepResult set_webview_options(Construction& c) {
  App& app = c.app;
  if (!app.fixture) return {};
  app.webview_data_folder = app.data_folder / "webview";
  if (app.fixture->debug_port) {
    app.browser_arguments = {"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
                             fmt::format("--remote-debugging-port={}", *app.fixture->debug_port)};
  }
  return {};
}

StepResult announce_web_view_options(Construction& c) {
  TRY(set_webview_options(c));
  if (c.hooks.web_view_options_set) c.hooks.web_view_options_set(web_view_start_of(c.app));
  return {};
}

// Reads, counts and writes settings.json; never fails.
StepResult load_settings_file(Construction& c) {
  c.app.settings.set(load_settings(c.app.data_folder, c.identity.version));
  return {};
}

// A plain saves folder (not a link) is the sign that Games was used here.
bool saves_folder_exists(const App& app) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(app.data_folder / "saves", error));
}

// Test mode may name its own text in a file of the fixture folder.
std::string built_in_or_fixture_text(const App& app, std::string_view file, std::string_view built_in) {
  if (!app.fixture) return std::string(built_in);
  auto text = read_file_bytes(app.fixture->folder / file);
  return text ? std::move(*text) : std::string(built_in);
}

StepResult parse_pack_keys(Construction& c) {
  c.app.trusted_pack_keys = built_in_or_fixture_text(c.app, kFixturePackKeysFile, kTrustedPackKeys);
  auto keys = parse_trusted_keys(c.app.trusted_pack_keys);
  if (!keys) return std::unexpected(keys.error());
  c.construction_keys = std::move(*keys);
  return {};
}

StepResult open_extension(Construction& c) {
  const std::string manifest = built_in_or_fixture_text(c.app, kFixtureExtensionManifestFile, kBuiltInExtensionManifest);
  auto extension = open_games_extension(c.app.data_folder, manifest, std::move(c.construction_keys));
  if (!extension) return std::unexpected(extension.error());
  c.app.extension = std::make_shared<const Extension>(std::move(*extension));
  return {};
}

// When Games was used here before and its player is missing, the player files
// kept beside the program are installed; a failure only leaves them out.
StepResult install_shipped_player(Construction& c) {
  const bool used = c.app.settings.get().games_enabled.value_or(false) || saves_folder_exists(c.app);
  if (used && !extension_installed(*c.app.extension)) {
    ignore_failure(install_shipped_extension(*c.app.extension, c.app.resource_folder),
                   "a player that cannot be installed is only left out");
  }
  return {};
}

// "<feed up to its last '/'>/extensions/games/<id>/" beside the update feed.
StepResult choose_extension_address(Construction& c) {
  const auto& manifest = c.app.extension->manifest;
  const auto& feed = c.update_feed.feed;
  if (!manifest || !feed) return {};
  const std::string address = feed->href();
  const auto slash = address.rfind('/');
  if (slash == std::string::npos) return {};
  c.app.games_extension_address = fmt::format("{}/extensions/games/{}/", address.substr(0, slash), manifest->id);
  return {};
}

// The person's Games choice, or without one, whether Games is installed or
// was used here.
StepResult decide_games_shown(Construction& c) {
  if (auto chosen = c.app.settings.get().games_enabled) {
    c.app.games_enabled = *chosen;
    return {};
  }
  c.app.games_enabled = extension_installed(*c.app.extension) || saves_folder_exists(c.app);
  return {};
}

StepResult choose_edition(Construction& c) {
  c.app.edition = edition_of_identifier(c.identity.identifier);
  c.app.local_workspace = c.app.edition == kBetaEdition && !c.app.automation;
  return {};
}

// The update service: the feed chosen with the services, the edition, the
// running version and the built-in signing key (in test mode the fixture may
// name the key its feed signs with).
StepResult create_updates(Construction& c) {
  const UpdaterConfig& built_in = app_config().updater;
  UpdaterSettings updater{std::string(built_in.public_key), built_in.signed_version_required};
  c.app.updates = create_update_manager(std::move(c.update_feed), c.app.edition, c.identity.version, std::move(updater));
  return {};
}

// The local profile, only where the local workspace is offered. A profile
// that cannot be read or made only leaves the local workspace empty.
StepResult load_profile(Construction& c) {
  if (!c.app.local_workspace) return {};
  auto profile = load_local_profile(c.app.data_folder / "desktop");
  if (profile) c.app.profile.set(std::move(*profile));
  return {};
}

// A store's failure as start-up shows it: the sentence and its status.
std::string describe_error(const ApiError& error) { return fmt::format("{} ({})", error.message, error.status); }

// The Memory store of the loaded profile; the stores of the local workspace
// exist only with one. A store that cannot be opened ends start-up.
StepResult open_memory(Construction& c) {
  const auto profile = c.app.profile.get();
  if (!profile) return {};
  auto store = memory::open_memory_store(c.app.data_folder / "memory", profile->id);
  if (!store) return std::unexpected(describe_error(store.error()));
  c.app.memory_store = std::move(*store);
  return {};
}

// The feed and curation tables live in the profile's memory.sqlite.
StepResult make_curation_tables(Construction& c) {
  if (!c.app.memory_store) return {};
  if (auto created = feed::create_feed_table(*c.app.memory_store); !created) {
    return std::unexpected(describe_error(created.error()));
  }
  if (auto created = curation::create_curation_tables(*c.app.memory_store); !created) {
    return std::unexpected(describe_error(created.error()));
  }
  return {};
}

// The package registry, published for the whole process at once.
StepResult open_package_registry(Construction& c) {
  if (!c.app.memory_store) return {};
  auto registry = packages::open_packages(c.app.data_folder);
  if (!registry) return std::unexpected(describe_error(registry.error()));
  packages::set_package_registry(std::move(*registry));
  return {};
}

// The hosted workspace transport over the Games sign-in, and Memory sync over
// it: the site is the hosted one, or the test file's own origin with the
// certificate test mode trusts.
std::expected<std::shared_ptr<memory::MemorySync>, std::string> open_memory_sync(Construction& c) {
  App& app = c.app;
  const std::string origin = app.fixture ? app.fixture->origin : std::string(kHostedSiteOrigin);
  std::shared_ptr<Games> games = app.games;
  auto transport = WorkspaceTransport::create(
      origin, [games] { return games->sign_in->content_request_headers(); }, app.fixture_certificate);
  if (!transport) return std::unexpected(transport.error());
  app.workspace_transport = *transport;
  auto client = memory::make_hosted_workspace_client(*transport, [games] { return games->sign_in->games_account_id(); });
  memory::WorkspaceAccount account = [self = c.self, provider = c.hooks.workspace_account]() -> std::expected<Json, std::string> {
    auto app = self.lock();
    if (!app || !provider) return std::unexpected("Sign in to your workspace in an Elvast tab first.");
    return provider(*app);
  };
  return memory::create_memory_sync(app.workspace_transport->site(), app.memory_store, std::move(client), std::move(account));
}

// The Memory context the `memory` scheme's requests receive.
StepResult assemble_memory_context(Construction& c) {
  const auto profile = c.app.profile.get();
  if (!c.app.memory_store || !profile) return {};
  auto sync = open_memory_sync(c);
  if (!sync) return std::unexpected(sync.error());
  Json account = {{"id", profile->id},
                  {"email", nullptr},
                  {"displayName", profile->display_name},
                  {"local", true},
                  {"workspace", {{"name", "This computer"}}}};
  auto memory = std::make_shared<MemoryServices>();
  memory->local_account = std::move(account);
  memory->store = c.app.memory_store;
  memory->sync = memory::memory_sync_api(std::move(*sync));
  c.app.local_memory = std::move(memory);
  return {};
}

// The Corvana store of the loaded profile, whose display name records the
// person's own changes. Its releases, its Memory attachment and its API
// build on the handle kept here.
StepResult open_corvana(Construction& c) {
  const auto profile = c.app.profile.get();
  if (!profile) return {};
  auto store = corvana::open_corvana_store(c.app.data_folder / "corvana", profile->display_name);
  if (!store) return std::unexpected(describe_error(store.error()));
  c.app.corvana_store = std::move(*store);
  // Runs, delivery and application data join the requests as those services
  // open; until then their routes answer that they are not available.
  auto services = std::make_shared<CorvanaServices>();
  services->session = corvana_session(profile->id, profile->display_name);
  services->store = c.app.corvana_store;
  if (c.app.memory_store) services->data_branches = delivery::corvana_data_branches(c.app.memory_store);
  c.app.corvana_services = std::move(services);
  return {};
}

// The agents store on the profile's Memory; chat and the local applications
// reach the agents through it.
StepResult open_agents(Construction& c) {
  const auto profile = c.app.profile.get();
  if (!profile || !c.app.memory_store) return {};
  auto store = agents::open_agents_store(c.app.memory_store, profile->id);
  if (!store) return std::unexpected(describe_error(store.error()));
  c.app.agents_store = std::move(*store);
  return {};
}

// What the curation scheduler's ticks read: the main agent (never made here),
// the ChatGPT connection and, once chat is linked to the background runner,
// its heartbeat and whether chat may start it.
curation::CurationTickServices curation_services(std::shared_ptr<AgentsStore> agents,
                                                 std::shared_ptr<ChatService> chat) {
  curation::CurationTickServices services;
  services.store = chat->store.memory;
  services.main_agent_id = [agents] { return agents::main_agent_id(*agents); };
  services.chatgpt_status = [chat]() -> Json {
    if (!chat->chatgpt) return nullptr;
    auto status = chat->chatgpt->provider_status();
    return status ? std::move(*status) : Json(nullptr);
  };
  if (chat->delivery) {
    services.runner_alive = [chat] { return chat->delivery->runner_alive().alive; };
    services.start_runner = [chat] {
      if (chat->auto_start_runner) {
        ignore_failure(chat->delivery->start_background_runner(), "the next tick tries again");
      }
    };
  }
  return services;
}

// The scheduler lives as long as App; it cannot be left out once chat and
// the agents exist, so a thread the system refuses ends start-up. It comes
// after delivery, whose runner its ticks watch and start.
StepResult start_curation_scheduler_thread(Construction& c) {
  if (!c.app.chat || !c.app.agents_store) return {};
  auto started = curation::start_curation_scheduler(curation_services(c.app.agents_store, c.app.chat));
  if (!started) {
    return std::unexpected(fmt::format("The curation scheduler could not start ({}).", started.error()));
  }
  c.app.curation_scheduler = std::move(*started);
  return {};
}

// The ChatGPT connection of the data folder, sealed under the user's key;
// test mode sends its requests to the fixture's service.
std::expected<std::shared_ptr<chat::ChatgptAccess>, std::string> open_chatgpt(Construction& c) {
  auto sealer = open_user_sealer(c.identity.identifier);
  if (!sealer) return std::unexpected(sealer.error());
  std::optional<chatgpt::ChatgptServices> test_services;
  if (c.app.fixture) test_services = chatgpt::fixture_chatgpt_services(c.app.fixture->origin, c.app.fixture->certificate_pem);
  auto context = chatgpt::open_windowed_chatgpt_context(c.app.data_folder, *sealer, test_services);
  if (!context) return std::unexpected(context.error());
  return chat::make_chatgpt_access(c.app.data_folder, std::move(*context));
}

// The chat of the profile, over the agents store and the ChatGPT connection,
// preparing its turns for the runner. Delivery joins it as that service opens.
StepResult open_chat(Construction& c) {
  const auto profile = c.app.profile.get();
  if (!profile || !c.app.agents_store) return {};
  chat::ChatServiceParts parts;
  parts.agents = chat::chat_agents_over(c.app.agents_store);
  parts.turn_work = chat::make_turn_machinery(chat::capability_tool_offer());
  auto chatgpt = open_chatgpt(c);
  if (!chatgpt) return std::unexpected(chatgpt.error());
  parts.chatgpt = std::move(*chatgpt);
  auto service = chat::open_chat_service(c.app.data_folder, c.app.memory_store, profile->id, std::move(parts));
  if (!service) return std::unexpected(describe_error(service.error()));
  c.app.chat = std::move(*service);
  // Work from conversations asks for the project folder through this hook;
  // only the windowed process grants folders.
  if (c.app.devices_store) {
    c.app.chat->project_folder_hook = [devices = c.app.devices_store](const fs::path& folder) -> std::expected<void, ApiError> {
      TRY(grant_project_folder(folder, *devices));
      return {};
    };
  }
  return {};
}

StepResult keep_launch_target(Construction& c) {
  c.app.pending_launch_target = launch_target_of(c.options);
  return {};
}

// The games library over the installed extension's player and pack, or those
// kept beside the program.
StepResult open_games(Construction& c) {
  App& app = c.app;
  GamesInputs inputs;
  inputs.trusted_key_text = app.trusted_pack_keys;
  inputs.data_folder = app.data_folder;
  inputs.shipped_pack_folder = installed_pack_folder(*app.extension).value_or(app.resource_folder / "packs" / "room");
  inputs.player_path = installed_player_path(*app.extension).value_or(app.resource_folder / "player" / "elvast-player.exe");
  if (app.fixture) {
    inputs.service_address = app.fixture->origin;
    inputs.content_address = app.fixture->content;
    inputs.certificate_pem = app.fixture->certificate_pem;
    inputs.max_fps = app.fixture->player_max_fps;
  } else {
    inputs.service_address = kHostedSiteOrigin;
    inputs.content_address = std::string(kHostedContentAddress);
  }
  auto entry = open_credential_entry(c.identity.identifier, app.credential_entry_name);
  if (!entry) return std::unexpected(entry.error());
  inputs.credential_entry = std::move(*entry);
  auto games = open_games_library(std::move(inputs));
  if (!games) return std::unexpected(games.error());
  app.games = std::move(*games);
  return {};
}

// Its events go to the web views once the window shell exists.
StepResult make_room(Construction& c) {
  c.app.room = new_room({}, process_player_windows());
  return {};
}

StepResult choose_sandbox_runtime(Construction& c) {
  c.app.fixture_sandbox_runtime = c.app.fixture && c.app.fixture->sandbox_runtime == "fixture";
  return {};
}

// The devices store of the local workspace, opened once, with the one
// sandbox runtime of this process: the fixture runtime when the test-mode
// fixture file asks for it, otherwise the bubblewrap runtime, which says in
// its reasons why a computer cannot host sandboxes and what would let it.
StepResult open_devices(Construction& c) {
  const auto profile = c.app.profile.get();
  if (!profile || !c.app.memory_store) return {};
  const std::filesystem::path folder = c.app.data_folder / "devices";
  auto runtime = c.app.fixture_sandbox_runtime
                     ? devices::new_fixture_sandbox_runtime(folder / "sandboxes")
                     : devices::new_bubblewrap_runtime({folder / "sandboxes", folder / "sandboxes" / "images",
                                                        c.app.data_folder, devices::installed_guest_agent()});
  auto store = devices::open_devices_store(folder, std::move(runtime), profile->id);
  if (!store) return std::unexpected(describe_error(store.error()));
  c.app.devices_store = std::move(*store);
  return {};
}

StepResult open_runs(Construction& c) { return open_devices_runs(c.app, c.self); }

StepResult open_delivery(Construction& c) { return open_delivery_service(c.app); }

// Test mode shows its own site, behind the fixture's gateway when it has one.
StepResult make_website_record(Construction& c) {
  auto gateway = c.app.fixture ? c.app.fixture->gateway : std::optional<std::string>(kAccessGatewayHost);
  auto website = new_website(website_address(c.app), std::move(gateway), c.app.data_folder);
  if (!website) return std::unexpected(website.error());
  c.app.website = std::move(*website);
  return {};
}

// In the order of construction; a failing step ends it with its sentence.
// What a step needs must be given by an earlier one (check_build_order).
const BuildStep kSteps[] = {
    {"local data folder", resolve_local_data_folder, {}, {"local data folder"}},
    {"resource folder", resolve_resource_folder, {}, {"resource folder"}},
    {"services and update feed", choose_services, {"local data folder"}, {"data folder", "fixture", "update feed"}},
    {"web view options", announce_web_view_options, {"data folder", "fixture"}, {"web view options"}},
    {"website", make_website_record, {"data folder", "fixture"}, {"website"}},
    {"settings", load_settings_file, {"data folder"}, {"settings"}},
    {"trusted pack keys", parse_pack_keys, {"fixture"}, {"trusted pack keys"}},
    {"games extension", open_extension, {"data folder", "fixture", "trusted pack keys"}, {"games extension"}},
    {"player files shipped with the program", install_shipped_player,
     {"settings", "games extension", "resource folder"}, {}},
    {"games extension address", choose_extension_address, {"games extension", "update feed"}, {}},
    {"games shown at start", decide_games_shown, {"settings", "games extension"}, {}},
    {"edition", choose_edition, {}, {"edition"}},
    {"update manager", create_updates, {"update feed", "edition"}, {"update manager"}},
    {"local profile", load_profile, {"data folder", "edition"}, {"local profile"}},
    {"launch target", keep_launch_target, {}, {}},
    {"sandbox runtime", choose_sandbox_runtime, {"fixture"}, {"sandbox runtime"}},
    {"games library", open_games, {"trusted pack keys", "games extension", "resource folder", "fixture"},
     {"games library"}},
    {"memory store", open_memory, {"local profile"}, {"memory store"}},
    {"feed and curation tables", make_curation_tables, {"memory store"}, {"feed and curation tables"}},
    {"package registry", open_package_registry, {"memory store"}, {"package registry"}},
    {"memory context", assemble_memory_context, {"memory store", "local profile", "games library"},
     {"memory context", "memory sync", "project notes"}},
    {"corvana store", open_corvana, {"local profile", "memory store"},
     {"corvana store", "corvana context", "corvana application data"}},
    {"devices store", open_devices, {"local profile", "memory store", "sandbox runtime"}, {"devices store"}},
    {"run store", open_runs, {"devices store", "corvana store"}, {"run store", "devices context", "corvana runs"}},
    {"agents store", open_agents, {"memory store", "local profile"}, {"agents store"}},
    {"chat service", open_chat, {"agents store", "memory store", "devices store"}, {"chat service"}},
    {"delivery service", open_delivery, {"memory store", "corvana context", "devices store", "chat service"},
     {"delivery service"}},
    {"games room", make_room, {}, {"games room"}},
    {"curation scheduler", start_curation_scheduler_thread,
     {"chat service", "agents store", "delivery service", "feed and curation tables"}, {"curation scheduler"}},
};

}  // namespace

std::string_view edition_of_identifier(std::string_view identifier) {
  return identifier.ends_with(".beta") ? kBetaEdition : kStableEdition;
}

std::span<const BuildStep> app_build_steps() { return kSteps; }

Result<fs::path, std::string> start_data_folder(const AppIdentity& identity, const StartOptions& options) {
  auto local = local_data_folder(identity.identifier);
  if (!local) return std::unexpected(local.error());
  if (!options.test_folder) return *local;
  auto fixture = load_fixture_file(*options.test_folder);
  if (!fixture) return std::unexpected(fixture.error());
  return fixture_data_folder(*local, *fixture);
}

Result<void, std::string> check_build_order(std::span<const BuildStep> steps) {
  std::set<std::string_view> given;
  for (const auto& step : steps) {
    for (std::string_view need : step.needs) {
      if (!given.contains(need)) {
        return std::unexpected(fmt::format(
            "Start-up cannot begin: the step \"{}\" needs the {}, which no earlier step gives.", step.name, need));
      }
    }
    given.insert(step.gives.begin(), step.gives.end());
  }
  return {};
}

Result<std::shared_ptr<App>, std::string> build_app_with_steps(std::span<const BuildStep> steps,
                                                               const AppIdentity& identity,
                                                               const StartOptions& options, AppHooks hooks) {
  TRY(check_build_order(steps));
  auto app = std::make_shared<App>();
  Construction construction{identity, options, *app, app, std::move(hooks), {}, {}, {}};
  for (const auto& step : steps) TRY(step.run(construction));
  return app;
}

Result<std::shared_ptr<App>, std::string> build_app(const AppIdentity& identity, const StartOptions& options,
                                                    AppHooks hooks) {
  return build_app_with_steps(kSteps, identity, options, std::move(hooks));
}

}  // namespace elvast
