#include "config/app_config.h"

#include "config/edition_identity.h"

namespace elvast {
namespace {

// minisign public key 4EBDC13A64191471; the secret half is kept by whoever
// signs releases, never in the source tree.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEVCREMxM0E2NDE5MTQ3MQpSV1J4RkJsa09zRzlUbDFCU3dOekc5"
    "VU1WNmlqSWFVODI1WUQwRHZIaTlkdlJMMnM2MVdnWlMrSwo=";

// The name and the identifier come from the edition (edition_identity).
constexpr AppConfig kAppConfig{
    .product_name = {},
    .version = "0.4.1",
    .identifier = {},
    .security_policy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                       "connect-src ipc: http://ipc.localhost",
    .front_end_folder = "../ui",
    .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"},
    .global_script_interface = true,
    .updater = {.public_key = kUpdatePublicKey, .signed_version_required = true, .install_mode = "passive"},
};

}  // namespace

// The edition is chosen when the program is built (ELVAST_EDITION): the name
// and the identifier, and with it the data folder, follow it. Weak, so that
// a program linking the stable edition's own definition is that edition.
[[gnu::weak]] EditionIdentity edition_identity() {
#ifdef ELVAST_STABLE_EDITION
  return kStableIdentity;
#else
  return kBetaIdentity;
#endif
}

const AppConfig& app_config() {
  static const AppConfig config = [] {
    AppConfig built = kAppConfig;
    const EditionIdentity edition = edition_identity();
    built.product_name = edition.product_name;
    built.identifier = edition.identifier;
    return built;
  }();
  return config;
}

std::string_view edition_of(std::string_view identifier) {
  return identifier.ends_with(".beta") ? "beta" : "stable";
}

}  // namespace elvast
