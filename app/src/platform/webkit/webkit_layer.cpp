/*
 * Starts the shell for a program that looks this entry up by name, handing ownership over as the
 * general WindowShell.
 */
#include "platform/webkit/webkit_layer.h"

#include <type_traits>

// Default visibility keeps the name exported even if the build hides symbols.
extern "C" __attribute__((visibility("default"))) void elvast_start_webkit_shell(
    const elvast::webkit::WebKitOptions* options,
    elvast::shell::Result<std::unique_ptr<elvast::shell::WindowShell>>* started) {
  // Neither pointer may be null: `options` is read here, and `started` is written on success and
  // failure alike.
  auto shell = elvast::webkit::WebKitShell::start(*options);
  if (!shell) {
    *started = std::unexpected(shell.error());
    return;
  }
  *started = std::unique_ptr<elvast::shell::WindowShell>(std::move(*shell));
}

// The entry keeps the type the program calls it through.
static_assert(std::is_same_v<decltype(&elvast_start_webkit_shell), elvast::webkit::LayerEntry>);
