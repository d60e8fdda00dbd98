#include "shell/page_bridge.h"

#include <fmt/format.h>

namespace elvast::shell {

namespace {

// Written so that nothing the page does later can change how calls and
// events are matched: the transport and the listeners live in this closure only.
constexpr std::string_view kBridgeHead = R"js((() => {
  if (globalThis.__elvast) return;
  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, writable: false, configurable: false, enumerable: false });
)js";

constexpr std::string_view kBridgeTail = R"js(
  let nextListener = 1;
  const handlers = new Map();
  const deliver = (event, payload) => {
    for (const handler of [...(handlers.get(event)?.values() ?? [])]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  const listen = async (event, handler) => {
    await invoke("plugin:event|listen", { event });
    const id = nextListener++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    return () => {
      const set = handlers.get(event);
      if (!set || !set.delete(id) || set.size > 0) return;
      handlers.delete(event);
      invoke("plugin:event|unlisten", { event }).catch(() => {});
    };
  };
  define("__elvastDeliver", deliver);
  define("__elvast", Object.freeze({ invoke, listen }));
})();)js";

}  // namespace

std::string page_bridge_script(std::string_view transport) {
  return fmt::format("{}{}{}", kBridgeHead, transport, kBridgeTail);
}

}  // namespace elvast::shell
