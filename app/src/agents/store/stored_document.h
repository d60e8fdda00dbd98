#pragma once
// Agent-side documents are stored as canonical JSON text with the SHA-256 of
// that text beside it, so a row changed outside the program is noticed on the
// next read instead of being trusted.
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// Compact JSON with object keys in ascending byte order at every level; one
// document always gives the same text. Invalid UTF-8 inside strings is
// replaced rather than refused, so this cannot fail.
std::string canonical_document_text(const Json& document);

// The 64 lowercase hexadecimal digits of the SHA-256 of the canonical text.
std::string document_fingerprint(const Json& document);

// The parsed document when its text is JSON and its fingerprint matches; the
// row itself is never touched. 409 for either fault.
std::expected<Json, ApiError> parse_stored_document(std::string_view text, std::string_view fingerprint);

// A new revision (UUID v4) and "updatedAt" now, in place.
void touch_agent_record(Json& document);

}  // namespace elvast::agents
