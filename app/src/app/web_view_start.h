#pragma once
// What the window shell needs of App to start its web engine. It is known
// after the first few steps of building App, so the engine (a browser
// process) can start while the stores are still opening.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace elvast {

struct App;

struct WebViewStart {
  std::filesystem::path profile_folder;            // the web views' own profile
  std::optional<std::uint16_t> debug_port;         // test mode's debugging port
  std::optional<std::string> trusted_certificate;  // test mode's own certificate, the only one it trusts beyond the system's
  std::vector<std::string> trusted_hosts;          // where a layer that trusts by host accepts it: the site and its gateway
  bool test_mode = false;
};

// Read from App once its web view options are set.
WebViewStart web_view_start_of(const App& app);

}  // namespace elvast
