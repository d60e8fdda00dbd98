#pragma once
// The page side of named commands and events. A web view that may call
// commands gets a DevTools binding and a small script that wraps it:
//   window.__elvast.invoke(name, args) -> Promise (resolves with the answer,
//     rejects with the sentence);
//   window.__elvast.listen(event, handler) -> Promise of an unlisten function;
//     the handler gets {event, payload}.
// The binding carries {id, cmd, args} as JSON text; answers and events come
// back as small scripts evaluated in the calling page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast::chromium {

inline constexpr std::string_view kCommandBinding = "__elvastInvoke";

// The script added to every new document of a command web view.
std::string command_bridge_script();

// The title of a page is reported from a world of the shell's own, which the
// page's scripts cannot reach, through a binding that exists only there.
inline constexpr std::string_view kShellWorld = "elvast-shell";
inline constexpr std::string_view kTitleBinding = "__elvastTitle";
std::string_view title_watch_script();
// Reports each key going down in the top document and keeps the reserved
// ones from the page; runs in the shell's own world.
inline constexpr std::string_view kKeyBinding = "__elvastKey";
std::string key_watch_script(const std::vector<shell::ReservedKey>& reserved);
std::optional<shell::KeyPress> parse_key_payload(std::string_view payload);

struct BindingCall {
  std::int64_t id = 0;
  std::string name;
  Json arguments;
};
// Nothing when the page sent something other than the wrapper's form.
std::optional<BindingCall> parse_binding_payload(std::string_view payload);

// The script that settles the page's promise of call `id`.
std::string settle_script(std::int64_t id, const shell::Result<OrderedJson>& answer);

}  // namespace elvast::chromium
