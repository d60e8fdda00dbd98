#pragma once
// Where signed packs are downloaded from: the latest envelope of a game and
// then its pack file, each request carrying the Games sign-in's headers.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "games/auth/account_source.h"
#include "games/pack/envelope.h"
#include "games/pack/pack_manifest.h"
#include "hosted/https_client.h"

namespace elvast {

inline constexpr std::chrono::seconds kContentRequestLimit{600};
inline constexpr std::chrono::seconds kContentConnectLimit{10};
inline constexpr long kContentRedirects = 3;
inline constexpr std::size_t kEnvelopeAnswerLimit = 65536;

// The two operations the pack update uses, so it can be given any source.
class PackSource {
 public:
  virtual ~PackSource() = default;
  virtual std::expected<Envelope, std::string> fetch_latest_envelope(std::string_view game) const = 0;
  virtual std::expected<std::unique_ptr<HttpsDownload>, std::string> open_pack_download(
      std::string_view game, const pack::Manifest& manifest) const = 0;
};

class ContentSource final : public PackSource {
 public:
  // The address must start with https:// and end with "/"; with a
  // certificate (test mode) that certificate alone is trusted.
  static std::expected<std::shared_ptr<ContentSource>, std::string> open(std::string address,
                                                                         std::shared_ptr<const AccountSource> account,
                                                                         std::optional<std::string> certificate_pem);

  // GET <address>games/<game>/latest, read whole (64 KiB at most) as an envelope.
  std::expected<Envelope, std::string> fetch_latest_envelope(std::string_view game) const override;
  // GET <address>games/<game>/<version>/<file>, its body streamed.
  std::expected<std::unique_ptr<HttpsDownload>, std::string> open_pack_download(
      std::string_view game, const pack::Manifest& manifest) const override;

  // A GET with the account's headers; statuses of 400 and above are failures.
  std::expected<std::unique_ptr<HttpsDownload>, std::string> content_get(std::string_view path) const;

 private:
  ContentSource(std::string address, std::shared_ptr<const AccountSource> account, HttpsClient client)
      : address_(std::move(address)), account_(std::move(account)), client_(std::move(client)) {}

  std::string address_;
  std::shared_ptr<const AccountSource> account_;
  HttpsClient client_;
};

}  // namespace elvast
