/*
 * Gives a document one fixed text, hashes it, and checks a stored row against that hash when it is
 * read.
 */
#include "agents/store/stored_document.h"

#include "core/json_reader.h"
#include "core/sha256.h"
#include "core/timestamp.h"
#include "core/uuid.h"

namespace elvast::agents {

std::string canonical_document_text(const Json& document) {
  // `Json` objects are maps ordered by key, so the plain compact dump is canonical.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string document_fingerprint(const Json& document) { return sha256_hex(canonical_document_text(document)); }

std::expected<Json, ApiError> parse_stored_document(std::string_view text, std::string_view fingerprint) {
  auto parsed = read_json(text);
  if (!parsed) return std::unexpected(api_error(409, "Local agent data needs recovery. Existing data is retained."));
  // The hash is taken of the parsed document dumped again, not of the stored bytes, so a
  // difference in spacing or key order alone still passes.
  if (document_fingerprint(*parsed) != fingerprint) {
    return std::unexpected(api_error(409, "Agent data changed outside Elvast. Existing data is retained for recovery."));
  }
  return std::move(*parsed);
}

// Call this before taking the fingerprint, since both members are part of the hashed text.
void touch_agent_record(Json& document) {
  document["revision"] = new_uuid_string();
  document["updatedAt"] = now_timestamp();
}

}  // namespace elvast::agents
