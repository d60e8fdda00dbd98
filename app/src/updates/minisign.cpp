/*
 * Reads minisign files wrapped in base64 into fixed-size fields and checks them with OpenSSL's
 * Ed25519. Both readers first undo the outer base64 and split the text with `file_lines`, then
 * undo the inner base64 of single lines with `decode_line`. Verification compares the key ids,
 * then checks the signature of the data, then the global signature that covers the trusted
 * comment. `signed_version` only reads text, so its answer is proven only once `verify_minisign`
 * has accepted the same signature.
 */
#include "updates/minisign.h"

#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/text_lines.h"

namespace elvast {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> decode_line(std::string_view line) { return base64_decode(trim(line)); }

// The lines are views into `text`, which the caller owns and must keep alive and unchanged while
// it uses them. Success means at least `needed` lines, so the callers may index up to `needed - 1`
// without another check.
std::expected<std::vector<std::string_view>, std::string> file_lines(std::string_view file_base64, std::string& text,
                                                                     std::size_t needed, std::string_view what) {
  auto decoded = base64_decode(trim(file_base64));
  if (!decoded) return std::unexpected(std::string(what) + " is not base64");
  // Moved before the split, so that the views point into the caller's string and not into the
  // local `decoded`.
  text = std::move(*decoded);
  auto lines = lines_of(text);
  if (lines.size() < needed) return std::unexpected(std::string(what) + " is incomplete");
  return lines;
}

// Ed25519 in OpenSSL takes the whole message in one call and no separate digest, hence the null
// digest at init. A key that cannot be loaded gives false, and so does any result other than 1, as
// OpenSSL may also report errors with negative values.
bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message) {
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
          EVP_PKEY_free);
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  // The buffer fits the largest digest OpenSSL has; `size` comes back as 64 for BLAKE2b-512, and
  // that many raw bytes, not hex, are what gets signed.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view file_base64) {
  std::string text;
  auto lines = file_lines(file_base64, text, 2, "the update public key");
  if (!lines) return std::unexpected(lines.error());
  const auto bytes = decode_line((*lines)[1]);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The exact size is what makes the
  // fixed offsets 0, 2 and 10 below valid.
  if (!bytes || bytes->size() != 42) return std::unexpected("the update public key is not a minisign key");
  if (bytes->substr(0, 2) != "Ed") return std::unexpected("the update public key is not an Ed25519 key");
  return MinisignPublicKey{bytes->substr(2, 8), bytes->substr(10, 32)};
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view file_base64) {
  std::string text;
  auto lines = file_lines(file_base64, text, 4, "the signature");
  if (!lines) return std::unexpected(lines.error());
  const auto signature = decode_line((*lines)[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!signature || signature->size() != 74) return std::unexpected("the signature is not a minisign signature");
  const std::string_view comment = (*lines)[2];
  if (!comment.starts_with(kTrustedCommentPrefix)) return std::unexpected("the signature has no trusted comment");
  const auto global = decode_line((*lines)[3]);
  if (!global || global->size() != 64) return std::unexpected("the signature's global signature cannot be read");
  const std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("the signature uses an unknown algorithm");
  // The comment is stored without its prefix, because verification joins this text as it stands to
  // the signature bytes.
  return MinisignSignature{algorithm == "ED", signature->substr(2, 8), signature->substr(10, 64),
                           std::string(comment.substr(kTrustedCommentPrefix.size())), *global};
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data) {
  // A matching id proves nothing by itself; comparing it first gives another key's signature a
  // message of its own.
  if (signature.key_id != key.key_id) return std::unexpected("the signature was made with another key");
  std::optional<std::string> digest;
  if (signature.prehashed) {
    digest = blake2b512(data);
    if (!digest) return std::unexpected("the file could not be hashed");
  }
  if (!ed25519_verify(key.key, signature.signature, digest ? std::string_view(*digest) : data)) {
    return std::unexpected("the signature does not match the file");
  }
  // The global signature covers the 64 signature bytes followed directly by the comment, so an
  // edited comment fails here even when the file itself matches.
  if (!ed25519_verify(key.key, signature.global_signature, signature.signature + signature.trusted_comment)) {
    return std::unexpected("the signature's trusted comment does not match");
  }
  return {};
}

std::optional<std::string> signed_version(const MinisignSignature& signature) {
  std::string_view comment = signature.trusted_comment;
  for (;;) {
    const auto tab = comment.find('\t');
    // Without a further tab `tab` is npos and the field is the whole rest, so the last field is
    // still looked at before the loop gives up. "file:version:x" does not count, since the field
    // has to begin with "version:".
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace elvast
