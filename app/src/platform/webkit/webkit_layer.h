#pragma once
// The WebKitGTK layer as the program loads it: a module beside the program,
// opened only when there is a display, so that a start without one never
// loads or relocates the toolkit's hundred-odd libraries. The module takes
// everything else it uses from the program, which exports those symbols.
#include <memory>

#include "platform/webkit/webkit_shell.h"

namespace elvast::webkit {

// The module's file name, in the program's own folder.
inline constexpr const char* kLayerFile = "elvast-webkit.so";
// The web engine's library, which brings in the toolkit and the rest of the
// libraries the module needs.
inline constexpr const char* kEngineLibrary = "libwebkit2gtk-4.1.so.0";
// The folder of the program's web-process extension, beside the program
// (ELVAST_PAGE_EXTENSIONS_FOLDER in the build).
inline constexpr const char* kPageExtensionsFolder = "webkit-extensions";

// The module's one entry: WebKitShell::start under a name without C++
// mangling, its outcome written into `started`.
inline constexpr const char* kLayerEntry = "elvast_start_webkit_shell";
using LayerEntry = void (*)(const WebKitOptions* options, shell::Result<std::unique_ptr<shell::WindowShell>>* started);

}  // namespace elvast::webkit
