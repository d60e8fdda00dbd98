#pragma once
// What the program knows about itself before it reads a single file. Every
// value is a constant of the build; no setting, file or flag changes one.
#include <array>
#include <string_view>

namespace elvast {

struct UpdaterConfig {
  // The base64 text of the update signing key's minisign public-key file.
  std::string_view public_key;
  // An update is accepted only when its signature states the version it was
  // signed for and that version equals the one the feed announces.
  bool signed_version_required = true;
  std::string_view install_mode = "passive";
  // The program hands the updater its feed address at run time; it never
  // chooses one by itself.
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  // Names the per-user data folder, so it never changes between versions.
  std::string_view identifier;
  std::string_view security_policy;  // of every page served from the shell files
  std::string_view front_end_folder;
  std::array<std::string_view, 3> bundle_icons;
  bool global_script_interface = true;
  UpdaterConfig updater;
};

inline constexpr std::string_view kDefaultProductName = "Elvast";

// The one configuration of this build.
const AppConfig& app_config();

// "beta" when the identifier ends in ".beta", otherwise "stable".
std::string_view edition_of(std::string_view identifier);

}  // namespace elvast
