/*
 * Converts a signed envelope between JSON text and its three strings, and checks its signature
 * against a list of keys. Reading checks only the shape; the base64 and the signature are first
 * examined in verify_envelope, so an envelope that was read is not yet a verified one.
 */
#include "games/pack/envelope.h"

#include <algorithm>

#include "core/base64.h"
#include "core/json_fields.h"
#include "core/try.h"

namespace elvast {
namespace {

Rejection signature_rejection(std::string detail) { return Rejection{RejectionKind::signature, std::move(detail)}; }

}  // namespace

std::expected<Envelope, JsonError> read_envelope(std::string_view text) {
  return read_json_record<Envelope>(text, [](const JsonFields& fields) -> std::expected<Envelope, JsonError> {
    // Each TRY returns the JsonError from the lambda at once, so no half-filled envelope gets out.
    TRY(fields.only({"manifest", "key", "signature"}));
    Envelope envelope;
    envelope.manifest = TRY(fields.required<std::string>("manifest"));
    envelope.key = TRY(fields.required<std::string>("key"));
    envelope.signature = TRY(fields.required<std::string>("signature"));
    return envelope;
  });
}

std::string envelope_text(const Envelope& envelope) {
  // OrderedJson keeps the order of insertion, so these assignments fix the order of the members in
  // the text.
  OrderedJson value;
  value["manifest"] = envelope.manifest;
  value["key"] = envelope.key;
  value["signature"] = envelope.signature;
  return value.dump();
}

std::expected<std::string, Rejection> verify_envelope(std::span<const TrustedKey> keys, const Envelope& envelope) {
  const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.id == envelope.key; });
  if (key == keys.end()) return std::unexpected(signature_rejection("signed with a key this app does not trust"));
  auto manifest = base64_decode_canonical(envelope.manifest);
  if (!manifest) return std::unexpected(signature_rejection("manifest is not base64"));
  auto signature = base64_decode_canonical(envelope.signature);
  // The null test must come first, as size() is read through the result.
  if (!signature || signature->size() != 64) return std::unexpected(signature_rejection("signature is malformed"));
  // The signature covers the decoded bytes, not the base64 text.
  if (!verify_ed25519_strict(key->key, *manifest, *signature)) {
    return std::unexpected(signature_rejection("manifest does not match its signature"));
  }
  // Returns the very bytes that were verified, so a caller has no need to decode the envelope
  // again.
  return std::move(*manifest);
}

}  // namespace elvast
