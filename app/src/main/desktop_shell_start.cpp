#include "main/desktop_shell_start.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "main/chromium_start.h"
#include "platform/chromium/browser_launcher.h"
#include "platform/webkit/webkit_layer.h"

namespace elvast {
namespace {

// The folder the program runs from, where its modules live beside it.
shell::Result<std::filesystem::path> program_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(fmt::format("The program's folder could not be found ({}).", error.message()));
  return program.parent_path();
}

// Opens the WebKitGTK layer beside the program and finds its entry. The
// module stays loaded for the rest of the process: the shell's code is in it.
shell::Result<webkit::LayerEntry> load_webkit_layer(const std::filesystem::path& folder) {
  const std::filesystem::path layer = folder / webkit::kLayerFile;
  // The engine and the libraries under it come first and bind their calls
  // as they are made, as any program linked with them does: bound all at
  // once with the module, their thousands of calls, most never made, cost
  // the program about 40 ms of processor time on the way to its first window.
  if (::dlopen(webkit::kEngineLibrary, RTLD_LAZY | RTLD_LOCAL) == nullptr) {
    return std::unexpected(fmt::format("The desktop web view could not be loaded ({}).", ::dlerror()));
  }
  // Every symbol of the module itself is resolved now, so one the program or
  // this engine lacks fails here, where the browser can still stand in,
  // rather than at its first use.
  void* module = ::dlopen(layer.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::unexpected(fmt::format("The desktop web view could not be loaded ({}).", ::dlerror()));
  void* entry = ::dlsym(module, webkit::kLayerEntry);
  if (entry == nullptr) return std::unexpected(fmt::format("The desktop web view has no entry ({}).", ::dlerror()));
  return reinterpret_cast<webkit::LayerEntry>(entry);
}

shell::Result<std::unique_ptr<shell::WindowShell>> start_webkit_shell(const WebViewStart& start) {
  auto folder = program_folder();
  if (!folder) return std::unexpected(folder.error());
  auto entry = load_webkit_layer(*folder);
  if (!entry) return std::unexpected(entry.error());
  webkit::WebKitOptions options;
  options.data_folder = start.profile_folder;
  // Only test mode lets a driver take the program's views, and only when a
  // driver started the program (it names the inspector it listens on).
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  options.automation = start.test_mode && inspector != nullptr && *inspector != '\0';
  options.trusted_certificate_pem = start.trusted_certificate;
  options.trusted_hosts = start.trusted_hosts;
  options.page_extensions_folder = *folder / webkit::kPageExtensionsFolder;
  shell::Result<std::unique_ptr<shell::WindowShell>> started = std::unexpected(std::string());
  (*entry)(&options, &started);
  return started;
}

}  // namespace

shell::Result<std::unique_ptr<shell::WindowShell>> start_desktop_shell(const WebViewStart& start) {
  if (!chromium::display_available()) return start_chromium_shell(start);
  auto shell = start_webkit_shell(start);
  if (shell) return shell;
  std::fprintf(stderr, "Elvast: %s Falling back to a browser.\n", shell.error().c_str());
  return start_chromium_shell(start);
}

}  // namespace elvast
