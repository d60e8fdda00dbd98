#pragma once
// The addresses of the maker's hosted services that the program uses outside
// test mode.
#include <string_view>

namespace elvast {

inline constexpr std::string_view kHostedSiteOrigin = "https://www.quorvel.com";
// The games content and the hosted workspace API live under the site.
inline constexpr std::string_view kHostedContentAddress = "https://www.quorvel.com/elvast/client/api/";
// The default address of the main-site tab.
inline constexpr std::string_view kWebsiteAddress = "https://www.quorvel.com/elvast/";
// The gateway in front of the hosted site; test mode goes without it.
inline constexpr std::string_view kAccessGatewayHost = "access.quorvel.com";
// The channel of this system's releases: the site publishes one per system,
// and each names only its own system's entries.
inline constexpr std::string_view kDefaultUpdateFeed =
    "https://downloads.quorvel.com/downloads/elvast/linux/beta/latest.json";

// The credential-store entries of the Games sign-in.
inline constexpr std::string_view kHostedCredentialEntry = "client-session";
inline constexpr std::string_view kFixtureCredentialEntry = "fixture-client-session";

// The subfolder of the local data folder that test mode uses when the fixture
// names no data folder.
inline constexpr std::string_view kFixtureModeFolder = "fixture-mode";

}  // namespace elvast
