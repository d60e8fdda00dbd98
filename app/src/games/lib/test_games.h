#pragma once
// For tests only: a games library in a temporary data folder, signing with a
// key made for the test, starting the stand-in player, and reaching the
// sign-in and content services of a test server when one is given.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/temp_folder.h"
#include "core/test_support.h"
#include "core/try.h"
#include "games/lib/games_library.h"
#include "games/store/test_pack_folder.h"

namespace elvast::testing {

struct TestGames {
  TestSigner signer;
  TempFolder data;

  std::filesystem::path shipped() const { return data / "shipped"; }

  CredentialEntry entry() const {
    return CredentialEntry(CredentialStore(data / "credentials.sealed", *Sealer::open(data / "seal.key")), "test:session");
  }

  // Opens the library; `origin` (with its certificate) is the sign-in and
  // content service, none for a library without downloads.
  std::shared_ptr<Games> open(const std::optional<std::string>& origin = std::nullopt,
                              const std::optional<std::string>& certificate = std::nullopt,
                              const std::string& player = helper_program("fake_games_player")) {
    GamesInputs inputs;
    inputs.trusted_key_text = signer.public_key_base64();
    inputs.service_address = origin.value_or("https://127.0.0.1:9");
    if (origin) inputs.content_address = *origin + "/content/";
    inputs.certificate_pem = certificate;
    inputs.data_folder = data.path() / "data";
    inputs.shipped_pack_folder = shipped();
    inputs.player_path = player;
    inputs.credential_entry = entry();
    inputs.max_fps = 60;
    inputs.timing.trial_limit = std::chrono::seconds(10);
    auto games = open_games_library(std::move(inputs));
    if (!games) return nullptr;
    return std::move(*games);
  }

  // Installs version `version` of a pack with the given bytes as if shipped.
  void install(const Games& games, std::uint64_t version, const std::string& bytes) {
    const auto folder = data / ("pack-" + std::to_string(version));
    write_pack_folder(signer, folder, version, bytes);
    ignore_failure(install_shipped_pack(games, folder), "a test that needs the pack checks that it is there");
  }
};

}  // namespace elvast::testing
