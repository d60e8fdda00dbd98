#include "config/app_config.h"

namespace elvast {
namespace {

// minisign public key 4EBDC13A64191471; the secret half is kept by whoever
// signs releases, never in the source tree.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEVCREMxM0E2NDE5MTQ3MQpSV1J4RkJsa09zRzlUbDFCU3dOekc5"
    "VU1WNmlqSWFVODI1WUQwRHZIaTlkdlJMMnM2MVdnWlMrSwo=";

// The edition is chosen when the program is built (ELVAST_EDITION): the name
// and the identifier, and with it the data folder, follow it.
#ifdef ELVAST_STABLE_EDITION
constexpr std::string_view kProductName = "Elvast";
constexpr std::string_view kIdentifier = "com.quorvel.elvast";
#else
constexpr std::string_view kProductName = "Elvast Beta";
constexpr std::string_view kIdentifier = "com.quorvel.elvast.beta";
#endif

constexpr AppConfig kAppConfig{
    .product_name = kProductName,
    .version = "0.4.1",
    .identifier = kIdentifier,
    .security_policy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                       "connect-src ipc: http://ipc.localhost",
    .front_end_folder = "../ui",
    .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"},
    .global_script_interface = true,
    .updater = {.public_key = kUpdatePublicKey, .signed_version_required = true, .install_mode = "passive"},
};

}  // namespace

const AppConfig& app_config() { return kAppConfig; }

std::string_view edition_of(std::string_view identifier) {
  return identifier.ends_with(".beta") ? "beta" : "stable";
}

}  // namespace elvast
