#include "platform/chromium/command_bridge.h"

#include <fmt/format.h>

#include "shell/page_bridge.h"

namespace elvast::chromium {

namespace {

// The binding carries each call with an id; the answer comes back as a
// script that settles the matching promise.
constexpr std::string_view kBindingTransport = R"js(
  const binding = globalThis.__elvastInvoke;
  if (typeof binding !== "function") return;
  let next = 1;
  const pending = new Map();
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    try {
      binding(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? null : args }));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
  define("__elvastSettle", (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
  });
)js";

// Reports each change of the top document's title (an empty one only after a
// title was shown); runs in the shell's own world.
constexpr std::string_view kTitleScript = R"js((() => {
  const report = globalThis.__elvastTitle;
  if (typeof report !== "function" || globalThis !== globalThis.top) return;
  let last = "";
  const check = () => {
    const title = document.title;
    if (title === last) return;
    last = title;
    report(title);
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
  document.addEventListener("DOMContentLoaded", check);
  // A page brought back from the back/forward cache keeps its title but the
  // tab took another one meanwhile, so it is told again.
  addEventListener("pageshow", (event) => {
    if (!event.persisted) return;
    last = document.title;
    report(last);
  });
})();)js";

// The watcher listens first (capture on the window, registered before any
// page script), so stopping a reserved key keeps it from every page listener.
constexpr std::string_view kKeyScript = R"js((reserved) => {
  const report = globalThis.__elvastKey;
  if (typeof report !== "function" || globalThis !== globalThis.top) return;
  const taken = new Set(reserved);
  addEventListener("keydown", (event) => {
    const chord = `${event.keyCode}:${event.ctrlKey ? 1 : 0}:${event.altKey ? 1 : 0}`;
    const handled = taken.has(chord) || (event.shiftKey && taken.has(`${chord}:shift`));
    if (handled) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
    report(JSON.stringify({ code: event.keyCode, ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, handled }));
  }, true);
})js";

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string command_bridge_script() { return shell::page_bridge_script(kBindingTransport); }

std::string_view title_watch_script() { return kTitleScript; }

// Each reserved key as the watcher names a chord; one that needs Shift is
// taken only when Shift is held, as `shell::is_reserved_key` decides.
std::string key_watch_script(const std::vector<shell::ReservedKey>& reserved) {
  Json chords = Json::array();
  for (const auto& [chord, needs_shift] : reserved) {
    chords.push_back(fmt::format("{}:{}:{}{}", chord.key_code, chord.ctrl ? 1 : 0, chord.alt ? 1 : 0, needs_shift ? ":shift" : ""));
  }
  return fmt::format("({})({});", kKeyScript, json_text(chords));
}

std::optional<shell::KeyPress> parse_key_payload(std::string_view payload) {
  Json message = Json::parse(payload, nullptr, false);
  if (!message.is_object() || !message.value("code", Json()).is_number_unsigned()) return std::nullopt;
  shell::KeyPress press;
  press.chord = {message["code"].get<std::uint32_t>(), message.value("ctrl", false), message.value("alt", false)};
  press.shift = message.value("shift", false);
  press.handled = message.value("handled", false);
  return press;
}

std::optional<BindingCall> parse_binding_payload(std::string_view payload) {
  Json message = Json::parse(payload, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  auto name = message.find("cmd");
  if (id == message.end() || !id->is_number_integer() || name == message.end() || !name->is_string()) {
    return std::nullopt;
  }
  return BindingCall{id->get<std::int64_t>(), name->get<std::string>(), message.value("args", Json())};
}

std::string settle_script(std::int64_t id, const shell::Result<OrderedJson>& answer) {
  const bool ok = answer.has_value();
  const std::string text = ok ? answer->dump(-1, ' ', false, OrderedJson::error_handler_t::replace)
                              : json_text(Json(answer.error()));
  return fmt::format("globalThis.__elvastSettle?.({}, {}, {})", id, ok, text);
}

}  // namespace elvast::chromium
