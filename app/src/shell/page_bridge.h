#pragma once
// The page side of commands and events, the same on every engine:
//   window.__elvast.invoke(name, args) -> Promise (resolves with the answer,
//     rejects with the sentence);
//   window.__elvast.listen(event, handler) -> Promise of an unlisten function;
//     the handler gets {event, payload}.
// Only the way a call leaves the page differs between engines: each gives a
// transport, a piece of script that defines `invoke(cmd, args)` (or returns
// when the page has no way to call) with `define` at hand.
#include <string>
#include <string_view>

namespace elvast::shell {

std::string page_bridge_script(std::string_view transport);

}  // namespace elvast::shell
