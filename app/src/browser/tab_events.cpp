#include "browser/tab_events.h"

#include <mutex>
#include <set>

#include "browser/browser_views.h"
#include "browser/shell_view_commands.h"
#include "chat/store/service/chatgpt_access.h"
#include "commands/app_request_guard.h"
#include "commands/main_window.h"
#include "core/form_urlencoded.h"
#include "core/site_address.h"
#include "core/try.h"
#include "core/uuid.h"
#include "local_apps/local_app_router.h"

namespace elvast::browser {
namespace {

constexpr std::uint32_t kTab = 0x09;
constexpr std::uint32_t kF5 = 0x74;
constexpr std::uint32_t kN = 'N';

// Ctrl+N is the chrome's only with Shift (a new window); without Shift it is
// the page's own, as Chat's "new conversation" key, and no shortcut of the
// chrome would run for it.
std::vector<shell::ReservedKey> reserved_shortcut_keys() {
  std::vector<shell::ReservedKey> keys{{{kF5, false, false}}, {{kTab, true, false}}, {{kN, true, false}, true}};
  for (char letter : std::string_view("BDELRTW")) keys.push_back({{static_cast<std::uint32_t>(letter), true, false}});
  for (char digit = '1'; digit <= '9'; ++digit) keys.push_back({{static_cast<std::uint32_t>(digit), true, false}});
  return keys;
}

bool is_typing_key(std::uint32_t code) {
  return code == 8 || code == 13 || code == 32 || code == 46 || (code >= 48 && code <= 90) ||
         (code >= 96 && code <= 111) || (code >= 186 && code <= 192) || (code >= 219 && code <= 223);
}

// Website tabs whose first typing was reported; a tab is reported once per run.
std::mutex touched_mutex;
std::set<std::string> touched_site_tabs;

std::string shell_of_tab(AppHandle& handle, const std::string& label) {
  auto window = handle.shell().window_of_webview(label);
  return shell_webview_label(window.value_or("main"));
}

void on_tab_key(AppHandle& handle, const std::string& label, const shell::KeyPress& press) {
  const auto& chord = press.chord;
  auto& shell = handle.shell();
  if (auto name = shortcut_key_name(chord.key_code, chord.ctrl, chord.alt)) {
    // A named key the page kept (Ctrl+N without Shift) is the page's alone.
    if (!press.handled) return;
    ignore_failure(shell.emit(shell_of_tab(handle, label), "chrome-key",
                              Json{{"key", *name}, {"ctrl", chord.ctrl}, {"shift", press.shift}, {"alt", chord.alt}}),
                   "a shell page that is gone has no shortcut to run");
    return;
  }
  if (chord.ctrl || chord.alt || !is_typing_key(chord.key_code)) return;
  if (label.size() <= 4 || !label.starts_with("site-")) return;
  {
    std::lock_guard lock(touched_mutex);
    if (!touched_site_tabs.insert(label).second) return;
  }
  ignore_failure(shell.emit(shell_of_tab(handle, label), "site-touched", Json{{"tab", label.substr(5)}}),
                 "a shell page that is gone has nothing to mark");
}

void send(AppHandle& handle, const std::string& tab, const std::string& event, const Json& payload) {
  emit_to_tab_shell(handle, tab, event, payload);
}

void on_site_new_window(AppHandle& handle, const std::string& tab, const std::string& address) {
  if (auto accepted = check_site_address(address)) send(handle, tab, "site-popup", Json{{"url", *accepted}});
}

// The address is compared as the page asked for it, byte for byte, with the
// one the pending sign-in made (so its host is the sign-in service's).
bool is_pending_chatgpt_signin(AppHandle& handle, const Url& address, const std::string& asked) {
  if (address.scheme != "https" || address.has_credentials()) return false;
  auto app = handle.app();
  auto chat = app ? app->chat : nullptr;
  return chat && chat->chatgpt && chat::is_pending_signin_address(*chat->chatgpt, asked);
}

void on_memory_new_window(AppHandle& handle, const std::string& tab, const Url& address, const std::string& asked) {
  if (is_memory_app_url(address)) {
    auto desktop = desktop_query_value(address);
    if (desktop == "workspace") return send(handle, tab, "open-workspace", Json(nullptr));
    if (desktop == "projects") {
      auto project = address.query ? form_value(*address.query, "project") : std::nullopt;
      if (!project) return send(handle, tab, "open-local-project", Json{{"project", nullptr}});
      if (project->empty() || is_uuid_text(*project)) return send(handle, tab, "open-local-project", Json{{"project", *project}});
      return;
    }
    if (desktop) return;
  }
  // The ChatGPT sign-in page belongs in the person's own browser, and only
  // while the sign-in that asked for it waits; it never shows inside the tab.
  if (is_pending_chatgpt_signin(handle, address, asked)) {
    ignore_failure(handle.shell().open_with_system(asked), "the Chat page keeps the address for the person to open");
    return;
  }
  if (is_release_preview_address(address)) send(handle, tab, "site-popup", Json{{"url", address.href()}});
}

void on_devices_new_window(AppHandle& handle, const std::string& tab, const Url& address) {
  if (!is_devices_app_url(address)) return;
  auto desktop = desktop_query_value(address);
  if (desktop == "workspace") send(handle, tab, "open-workspace", Json(nullptr));
  if (desktop == "workspace-devices") send(handle, tab, "open-workspace-devices", Json(nullptr));
}

void on_corvana_new_window(AppHandle& handle, const std::string& tab, const Url& address) {
  if (is_corvana_app_url(address)) {
    auto desktop = desktop_query_value(address);
    if (desktop == "workspace") return send(handle, tab, "open-workspace", Json(nullptr));
    if (desktop == "workspace-corvana") return send(handle, tab, "open-workspace-corvana", Json(nullptr));
    // A job blocked for want of a grant points the person to this computer's
    // Devices, at its form for granting a folder.
    if (desktop == "devices") return send(handle, tab, "open-local-devices", Json{{"section", "grant"}});
    if (desktop == "folder") {
      auto contribution = address.query ? form_value(*address.query, "contribution") : std::nullopt;
      if (!contribution) return;
      if (auto folder = contribution_work_folder(handle, *contribution)) {
        send(handle, tab, "open-folder", Json{{"path", folder->string()}});
      }
      return;
    }
    if (desktop) return;
  }
  if (is_release_preview_address(address)) send(handle, tab, "site-popup", Json{{"url", address.href()}});
}

void on_new_window(AppHandle& handle, TabKind kind, const std::string& tab, const std::string& text) {
  if (kind == TabKind::site) return on_site_new_window(handle, tab, text);
  auto address = parse_url(text);
  if (!address) return;
  if (kind == TabKind::memory) on_memory_new_window(handle, tab, *address, text);
  if (kind == TabKind::devices) on_devices_new_window(handle, tab, *address);
  if (kind == TabKind::corvana) on_corvana_new_window(handle, tab, *address);
}

std::string_view app_of(TabKind kind) {
  if (kind == TabKind::devices) return "devices";
  if (kind == TabKind::corvana) return "corvana";
  return "memory";
}

// A built-in application's tab is trusted by its label, so its page never
// leaves the application's own origin as this engine serves it: a page led
// elsewhere would keep the label and with it the person's private data. A
// refused address is treated as a link opened in a new window.
bool keeps_tab_in_app(AppHandle& handle, TabKind kind, const std::string& tab, const std::string& url) {
  const std::string_view app = app_of(kind);
  auto address = parse_url(url);
  // A file the page made itself and saves (a "blob:" address) belongs to the page's origin.
  if (address && address->scheme == "blob" && address->opaque_path) address = parse_url(*address->opaque_path);
  auto own = parse_url(handle.shell().origin_of(app));
  if (address && own && is_local_app_address(*address, app) && address->scheme == own->scheme) return true;
  on_new_window(handle, kind, tab, url);
  return false;
}

}  // namespace

Json site_changed_payload(const std::string& tab, const shell::PageLoad& load) {
  Json payload{{"tab", tab}, {"url", load.url}, {"canGoBack", load.can_go_back}, {"canGoForward", load.can_go_forward}};
  if (load.failure) {
    payload["failure"] = {{"reason", shell::load_failure_name(load.failure->reason)}, {"detail", load.failure->detail}};
  }
  return payload;
}

Json site_download_payload(const std::string& tab, const shell::DownloadReport& report) {
  Json payload{{"tab", tab}, {"name", report.name}};
  if (report.failure) {
    payload["failure"] = *report.failure;
  } else {
    payload["path"] = report.path.string();
    payload["folder"] = report.path.parent_path().filename().string();
  }
  return payload;
}

std::optional<std::string> desktop_query_value(const Url& address) {
  if (!address.query) return std::nullopt;
  return form_value(*address.query, "desktop");
}

bool is_release_preview_address(const Url& address) {
  if (address.scheme != "http" || address.hostname() != "127.0.0.1" || address.has_credentials()) return false;
  if (!address.port || *address.port < 1024 || *address.port == 8300 || *address.port == 8400) return false;
  return check_site_address(address.href()).has_value();
}

bool is_devices_app_url(const Url& address) {
  return address.scheme == "devices" || (address.scheme == "http" && address.hostname() == "devices.localhost");
}

bool is_corvana_app_url(const Url& address) {
  return address.scheme == "corvana" || (address.scheme == "http" && address.hostname() == "corvana.localhost");
}

std::optional<std::string> shortcut_key_name(std::uint32_t key_code, bool ctrl, bool alt) {
  if (alt) return std::nullopt;
  if (!ctrl) return key_code == kF5 ? std::optional<std::string>("F5") : std::nullopt;
  if (key_code == kTab) return "Tab";
  if (key_code >= '1' && key_code <= '9') return std::string(1, static_cast<char>(key_code));
  if (std::string_view("BDELNRTW").find(static_cast<char>(key_code)) != std::string_view::npos && key_code >= 'A') {
    return std::string(1, static_cast<char>(key_code - 'A' + 'a'));
  }
  return std::nullopt;
}

void attach_tab_keys(AppHandle& handle, const std::string& label, shell::WebViewSettings& settings) {
  AppHandle* h = &handle;
  settings.reserved_keys = reserved_shortcut_keys();
  settings.on_key = [h, label](const shell::KeyPress& press) { on_tab_key(*h, label, press); };
}

void attach_tab_handlers(AppHandle& handle, TabKind kind, const std::string& tab, const std::string& label,
                         shell::WebViewSettings& settings) {
  AppHandle* h = &handle;
  attach_tab_keys(handle, label, settings);
  settings.on_title_changed = [h, tab](const std::string& title) {
    send(*h, tab, "site-title", Json{{"tab", tab}, {"title", title}});
  };
  settings.on_download = [h, tab](const shell::DownloadReport& report) {
    send(*h, tab, "site-download", site_download_payload(tab, report));
  };
  if (kind == TabKind::hosted) return;  // the main-site tab keeps its own load and new-window handlers
  settings.on_page_load = [h, tab](const shell::PageLoad& load) {
    if (load.phase != shell::PageLoad::Phase::started) send(*h, tab, "site-changed", site_changed_payload(tab, load));
  };
  settings.on_new_window = [h, kind, tab](const std::string& url) { on_new_window(*h, kind, tab, url); };
  if (kind == TabKind::site) return;
  settings.on_navigation = [h, kind, tab](const std::string& url) { return keeps_tab_in_app(*h, kind, tab, url); };
}

}  // namespace elvast::browser
