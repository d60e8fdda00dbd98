#pragma once
// What this build carries for Games.
#include <cstdint>
#include <string_view>

// The built-in Games extension manifest, generated from the player files the
// build carries (kBuiltInExtensionManifest; empty when it carries none).
#include "games/built_in_extension_manifest.h"

namespace elvast {

// The public half of the key that signs the content server's packs and the
// published Games extension (one base64 Ed25519 key).
inline constexpr std::string_view kTrustedPackKeys = "XQp8r8Fq0xzFxmT1SeVYguGkljtgbu5UWdiHpt2m3Eg=";

// Test mode may name its own key list and extension manifest in these files
// of the fixture folder, so tests sign what they serve with keys they make.
inline constexpr std::string_view kFixturePackKeysFile = "pack-keys.txt";
inline constexpr std::string_view kFixtureExtensionManifestFile = "games-extension.json";

// The one game, the engine its player runs and the launch contract it speaks.
inline constexpr std::string_view kRoomGame = "room";
inline constexpr std::string_view kRoomEngine = "4.7";
inline constexpr std::uint32_t kRoomContract = 1;

}  // namespace elvast
