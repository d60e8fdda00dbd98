/*
 * Downloads a game's manifest envelope and pack over HTTPS on behalf of the signed-in account.
 * Both operations build a relative path and go through one GET, which adds the account's headers
 * and turns bad statuses into sentences for the person. The envelope is read whole under a size
 * limit, while the pack is handed back as an open download for the caller to read.
 */
#include "games/auth/content_source.h"

#include <fmt/format.h>

namespace elvast {

std::expected<std::shared_ptr<ContentSource>, std::string> ContentSource::open(
    std::string address, std::shared_ptr<const AccountSource> account, std::optional<std::string> certificate_pem) {
  if (address.size() < 8 || !address.starts_with("https://") || !address.ends_with('/')) {
    return std::unexpected("The content address must start with https:// and end with /.");
  }
  HttpsSettings settings;
  settings.total_limit = kContentRequestLimit;
  settings.connect_limit = kContentConnectLimit;
  settings.max_redirects = kContentRedirects;
  settings.trusted_certificate_pem = std::move(certificate_pem);
  auto client = HttpsClient::create(std::move(settings));
  if (!client) return std::unexpected(fmt::format("Fixture certificate: {}", client.error()));
  return std::shared_ptr<ContentSource>(new ContentSource(std::move(address), std::move(account), std::move(*client)));
}

std::expected<std::unique_ptr<HttpsDownload>, std::string> ContentSource::content_get(std::string_view path) const {
  // Asked for on each request, so a renewed token is picked up, and asked for first, so without a
  // usable sign-in nothing is sent.
  auto headers = account_->content_request_headers();
  if (!headers) return std::unexpected(headers.error());
  auto answer = client_.open(HttpsRequest{"GET", address_ + std::string(path), std::move(*headers), std::nullopt});
  if (!answer) return std::unexpected(fmt::format("Could not reach the content server ({}).", answer.error()));
  const std::uint16_t status = (*answer)->status();
  // The specific statuses come before the general test, which would otherwise swallow them. Below
  // 400 the body is still unread.
  if (status == 401 || status == 403) return std::unexpected("Elvast did not accept this sign-in for downloads.");
  if (status == 404) return std::unexpected("No pack is published for this game.");
  if (status >= 400) return std::unexpected(fmt::format("The content server answered {}.", status));
  return std::move(*answer);
}

std::expected<Envelope, std::string> ContentSource::fetch_latest_envelope(std::string_view game) const {
  auto answer = content_get(fmt::format("games/{}/latest", game));
  if (!answer) return std::unexpected(answer.error());
  std::string body;
  char buffer[16384];
  for (;;) {
    auto count = (*answer)->read(buffer);
    if (!count) return std::unexpected(fmt::format("Could not read the pack manifest ({}).", count.error()));
    if (*count == 0) break;
    body.append(buffer, *count);
    // Checked after each append, so an endless answer cannot grow the body far: 65536 bytes pass,
    // 65537 fail, and at most one 16384-byte buffer is held beyond the limit.
    if (body.size() > kEnvelopeAnswerLimit) {
      return std::unexpected(
          fmt::format("Could not read the pack manifest (the answer is longer than {} bytes).", kEnvelopeAnswerLimit));
    }
  }
  auto envelope = read_envelope(body);
  if (!envelope) return std::unexpected("The content server sent an unreadable manifest.");
  return std::move(*envelope);
}

std::expected<std::unique_ptr<HttpsDownload>, std::string> ContentSource::open_pack_download(
    std::string_view game, const pack::Manifest& manifest) const {
  return content_get(fmt::format("games/{}/{}/{}", game, manifest.version, manifest.file));
}

}  // namespace elvast
