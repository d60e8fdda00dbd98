/*
 * Compares what a turn's manifest recorded with what Memory holds now, so that a turn does not run
 * on context that has since changed. One check covers the supplied sources and references, the
 * other the project's notes. Both read the agent's Memory access from its document, and both
 * report the first mismatch as an error the person can act on. Neither writes anything.
 */
#include "chat/store/requests/context_verification.h"

#include "core/json_member.h"
#include "core/try.h"
#include "memory/reads/context_document.h"
#include "memory/reads/record_read.h"

namespace elvast::chat {

bool is_supplied_source(const Json& source) { return json_member(source, "status") == "supplied"; }

namespace {

// Collects pointers into the manifest rather than copies, so the manifest must outlive the result
// and stay unmodified. Sources come before references, which decides whose error is reported when
// several fail. A list that is not an array adds nothing.
std::vector<const Json*> candidates(const Json& manifest) {
  std::vector<const Json*> all;
  const Json& sources = json_member(manifest, "sources");
  if (sources.is_array()) {
    for (const auto& source : sources) all.push_back(&source);
  }
  const Json& references = json_member(json_member(manifest, "request"), "references");
  if (references.is_array()) {
    for (const auto& reference : references) all.push_back(&reference);
  }
  return all;
}

// JSON equality where an integer and a floating value never match.
bool same_json(const Json& a, const Json& b) {
  // Plain Json equality treats 1 and 1.0 as equal, so the number kinds are compared first. The
  // recursion below applies the same rule inside containers: {"a":1} and {"a":1.0} differ.
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    // With equal sizes and unique keys, finding each key of one object in the other proves that
    // the key sets are the same, so no second pass is needed.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !same_json(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Write access includes reading. Any other value at personality.access.memory counts as no access.
bool reads_memory(const Json& agent_document) {
  const Json& level = json_member(json_member(json_member(agent_document, "personality"), "access"), "memory");
  return level == "read" || level == "write";
}

}  // namespace

std::expected<void, ApiError> verify_projected_notes(memory::MemoryStore& store, const Json& manifest,
                                                     const Json& agent_document) {
  const Json& project = json_member(manifest, "projectContext");
  // A turn that was not offered the notes passes before the agent's access is looked at, so losing
  // Memory access does not stop it here.
  if (json_member(project, "offered") != true) return {};
  // Checked before the revisions, so an agent that has lost access gets the 403 whatever state the
  // notes are in.
  if (!reads_memory(agent_document)) {
    return std::unexpected(api_error(403,
                                     "This agent's Canvas no longer allows Memory, and this turn was prepared with the "
                                     "project's notes. Send a new message."));
  }
  const Json& revisions = json_member(project, "revisions");
  if (!revisions.is_array()) return {};
  for (const Json& entry : revisions) {
    const Json& record_id = json_member(entry, "recordId");
    if (!record_id.is_string()) return std::unexpected(api_error(409, "A projected note has no record identity."));
    // A note in the trash reads like a live one, but the turn must not be
    // given it as if the person still stood by it.
    auto record = memory::get_record(store, record_id.get_ref<const std::string&>());
    // A record that cannot be had and one with a deletedAt value get the same refusal, since in
    // both cases the note no longer stands.
    if (!record || !json_member(*record, "deletedAt").is_null()) {
      return std::unexpected(api_error(409,
                                       "A projected note of the project was deleted since this message was prepared. "
                                       "Send a new message to use the current notes; the earlier context is preserved."));
    }
    // If the turn was given revision 3 and the note is now at revision 4, the turn is refused
    // instead of running on either text.
    if (json_member(*record, "revision") != json_member(entry, "revision")) {
      return std::unexpected(api_error(409,
                                       "The project's notes changed since this message was prepared. Send a new message "
                                       "to use their current revision; the earlier context is preserved."));
    }
  }
  return {};
}

std::expected<void, ApiError> verify_prepared_context(memory::MemoryStore& store, const Json& manifest,
                                                      const Json& agent_document) {
  // All the comparisons happen inside one store read. The lambda spells out its return type
  // because `return {}` and std::unexpected give the compiler nothing common to deduce.
  return store.read([&](DbConnection& c) -> std::expected<void, ApiError> {
    for (const Json* source : candidates(manifest)) {
      if (!is_supplied_source(*source)) continue;
      // Access matters only once a supplied source turns up, so a manifest with none passes even
      // for an agent without Memory.
      if (!reads_memory(agent_document)) {
        return std::unexpected(api_error(403, "This agent's Canvas no longer allows Memory sources."));
      }
      const Json& record_id = json_member(*source, "recordId");
      if (!record_id.is_string()) return std::unexpected(api_error(409, "A saved source has no record identity."));
      // A failed read ends the check with its own error. Otherwise both the single revision and
      // the revisions value must match what was recorded.
      Json document = TRY(memory::read_document_for_context(store, c, record_id.get_ref<const std::string&>()));
      if (!same_json(json_member(document, "revision"), json_member(*source, "revision")) ||
          !same_json(json_member(document, "revisions"), json_member(*source, "revisions"))) {
        return std::unexpected(api_error(409,
                                         "A prepared Memory source has changed. Send a new message to use its current "
                                         "revision; the earlier context is preserved."));
      }
    }
    return {};
  });
}

}  // namespace elvast::chat
