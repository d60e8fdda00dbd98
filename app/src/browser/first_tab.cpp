#include "browser/first_tab.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "browser/tab_layout.h"
#include "browser/tab_views.h"
#include "commands/main_window.h"
#include "commands/tab_labels.h"
#include "config/shell_files.h"
#include "core/request_input.h"
#include "core/try.h"
#include "core/url.h"

namespace elvast::browser {
namespace {

// The applications an `--open` target may name, as the page's destinations
// open them: Memory's own pages differ only by the route's `app`.
struct LaunchedApp {
  std::string target;
  TabKind kind;
  std::string app;
};

// What the shell page's table of destinations (destinations.json, which the
// page bundles and the program carries beside it) says about launching.
struct Destinations {
  std::vector<LaunchedApp> apps;
  // The route keys each application keeps in its address's fragment; two
  // tabs of one application with the same values for all of them are one place.
  std::vector<std::string> memory_route_keys;
  std::vector<std::string> corvana_route_keys;
};

// The session's ids of the main window are "tab-<n>" with n below this.
constexpr std::uint64_t kIdRange = 1'000'000;

std::string_view kind_name(TabKind kind) {
  switch (kind) {
    case TabKind::memory: return "memory";
    case TabKind::devices: return "devices";
    case TabKind::corvana: return "corvana";
    default: return "";
  }
}

std::optional<TabKind> local_kind(std::string_view name) {
  for (TabKind kind : {TabKind::memory, TabKind::devices, TabKind::corvana}) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string text_at(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<std::string> texts_of(const Json& table, const char* key) {
  std::vector<std::string> texts;
  if (auto list = table.find(key); list != table.end() && list->is_array()) {
    for (const auto& text : *list) {
      if (text.is_string()) texts.push_back(text.get<std::string>());
    }
  }
  return texts;
}

Destinations read_destinations() {
  Destinations read;
  const auto& files = shell_file_table();
  const auto* file = files.find("/destinations.json");
  const auto text = file ? files.contents(*file) : std::unexpected(std::string("not carried"));
  const Json table = text ? Json::parse(*text, nullptr, false) : Json();
  // The table is built into the program, so it is never missing or broken
  // in a build that passed its tests; without it no tab is opened early.
  if (!table.is_object()) return read;
  read.memory_route_keys = texts_of(table, "memoryRouteKeys");
  read.corvana_route_keys = texts_of(table, "corvanaRouteKeys");
  if (auto list = table.find("destinations"); list != table.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      const auto kind = local_kind(text_at(entry, "kind"));
      const auto id = text_at(entry, "id");
      if (kind && !id.empty()) read.apps.push_back({"app:" + id, *kind, text_at(entry, "app")});
    }
  }
  return read;
}

const Destinations& destinations() {
  static const Destinations table = read_destinations();
  return table;
}

std::string_view home_of(TabKind kind) {
  switch (kind) {
    case TabKind::devices: return "http://devices.localhost/";
    case TabKind::corvana: return "http://corvana.localhost/";
    default: return "http://memory.localhost/";
  }
}

// The value of `key` in the route an address keeps in its fragment ("" when absent).
std::string route_value(std::string_view location, std::string_view key) {
  const auto hash = location.find('#');
  if (hash == std::string_view::npos) return {};
  auto pairs = parse_url("http://route.localhost/?" + std::string(location.substr(hash + 1)));
  if (!pairs) return {};
  return first_query_value(*pairs, key).value_or("");
}

bool same_route(const LaunchedApp& wanted, std::string_view location) {
  if (wanted.kind == TabKind::devices) return true;
  if (wanted.kind == TabKind::corvana) {
    return std::ranges::all_of(destinations().corvana_route_keys,
                               [&](const auto& key) { return route_value(location, key).empty(); });
  }
  return std::ranges::all_of(destinations().memory_route_keys, [&](const auto& key) {
    return route_value(location, key) == (key == "app" ? wanted.app : std::string());
  });
}

std::optional<FirstTab> saved_tab(const Json& tab) {
  const auto kind = local_kind(text_at(tab, "kind"));
  const std::string id = text_at(tab, "id");
  if (!kind || !is_tab_id(id)) return std::nullopt;
  return FirstTab{*kind, id, text_at(tab, "location")};
}

std::uint64_t id_number(std::string_view id) {
  std::uint64_t number = 0;
  if (id.starts_with("tab-")) std::from_chars(id.data() + 4, id.data() + id.size(), number);
  return number;
}

// The first id the session has not drawn: past its counter and past every
// tab, open or closed, of the main window's range.
std::optional<std::string> unused_id(const Json& session) {
  std::uint64_t next = 1;
  if (auto counter = session.find("next"); counter != session.end() && counter->is_number_integer()) {
    if (const auto saved = counter->get<std::int64_t>(); saved > 0) next = static_cast<std::uint64_t>(saved);
  }
  for (const char* list : {"tabs", "closed"}) {
    auto tabs = session.find(list);
    if (tabs == session.end() || !tabs->is_array()) continue;
    for (const auto& tab : *tabs) {
      const std::uint64_t number = id_number(text_at(tab, "id"));
      if (number < kIdRange) next = std::max(next, number + 1);
    }
  }
  if (next >= kIdRange) return std::nullopt;
  return "tab-" + std::to_string(next);
}

Json saved_tabs(const Json& session) {
  if (!session.is_object()) return Json::array();
  auto tabs = session.find("tabs");
  return tabs != session.end() && tabs->is_array() ? *tabs : Json::array();
}

std::optional<FirstTab> launched_tab(const Json& session, const LaunchedApp& wanted) {
  for (const auto& entry : saved_tabs(session)) {
    auto tab = saved_tab(entry);
    if (tab && tab->kind == wanted.kind && same_route(wanted, tab->location)) return tab;
  }
  auto id = unused_id(session.is_object() ? session : Json::object());
  if (!id) return std::nullopt;
  std::string location(home_of(wanted.kind));
  if (!wanted.app.empty()) location += "#app=" + std::string(wanted.app);
  return FirstTab{wanted.kind, *id, location};
}

// The tab the page makes active when it restores the session: the saved
// active one, or the first when that is gone.
std::optional<FirstTab> restored_tab(const Json& session) {
  const Json tabs = saved_tabs(session);
  if (tabs.empty()) return std::nullopt;
  const std::string active = text_at(session, "activeId");
  for (const auto& entry : tabs) {
    if (text_at(entry, "id") == active) return saved_tab(entry);
  }
  return saved_tab(tabs.front());
}

}  // namespace

std::optional<FirstTab> first_tab_of(const Json& saved_session, const std::optional<std::string>& launch) {
  if (!launch) return restored_tab(saved_session);
  for (const auto& wanted : destinations().apps) {
    if (*launch == wanted.target) return launched_tab(saved_session, wanted);
  }
  return std::nullopt;
}

void open_first_tab(AppHandle& handle, const WindowEnvironment& environment, const std::string& window,
                    const Json& saved_state) {
  auto app = handle.app();
  if (!app) return;
  const Json session = saved_state.is_object() ? saved_state.value("session", Json()) : Json();
  // Only the main window's page follows the launch target; a reopened window shows its saved tab.
  const auto first = first_tab_of(session, window == "main" ? app->pending_launch_target : std::nullopt);
  if (!first) return;
  // A view that cannot be made now is made when the page asks for the tab.
  if (!open_tab(handle, environment, first->kind, {window, first->id, first->location, false})) return;
  set_shown_view(handle, window, shown_view_of(first->kind, first->id));
  app->browser.first_tabs.with([&](auto& tabs) {
    tabs[window] = FirstTabOpened{Json{{"id", first->id}, {"kind", kind_name(first->kind)}}, {}};
  });
}

bool hold_until_first_tab_taken(App& app, const std::string& window, const std::string& event, const Json& payload) {
  return app.browser.first_tabs.with([&](auto& tabs) {
    auto found = tabs.find(window);
    if (found == tabs.end()) return false;
    found->second.held_events.emplace_back(event, payload);
    return true;
  });
}

void first_tab_taken(App& app, shell::WindowShell& shell, const std::string& window) {
  std::vector<std::pair<std::string, Json>> held;
  app.browser.first_tabs.with([&](auto& tabs) {
    auto found = tabs.find(window);
    if (found == tabs.end()) return;
    held = std::move(found->second.held_events);
    tabs.erase(found);
  });
  for (const auto& [event, payload] : held) {
    ignore_failure(shell.emit(shell_webview_label(window), event, payload), "a shell page that is gone has nobody to tell");
  }
}

}  // namespace elvast::browser
