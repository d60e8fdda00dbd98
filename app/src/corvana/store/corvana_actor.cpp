/*
 * Reads the `actor` of a request body into a kind and a name, and turns that pair into the text
 * for events and the author address for git. A body that names no actor falls back on the caller's
 * default, while a malformed actor is refused. Both text functions give a result for whatever name
 * they get.
 */
#include "corvana/store/corvana_actor.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "corvana/git/git_command.h"

namespace elvast::corvana {

std::expected<CorvanaActor, ApiError> parse_actor(const CorvanaActor& default_actor, const Json& body) {
  if (!body.is_object()) return default_actor;
  const auto found = body.find("actor");
  if (found == body.end() || found->is_null()) return default_actor;
  if (!found->is_object()) return std::unexpected(api_error(400, "An actor is a person or an agent with a name."));
  CorvanaActor actor{"person", ""};
  if (const auto kind = found->find("kind"); kind != found->end() && kind->is_string()) {
    const auto& text = kind->get_ref<const std::string&>();
    if (text != "person" && text != "agent") return std::unexpected(api_error(400, "An actor is a person or an agent."));
    actor.kind = text;
  }
  if (const auto name = found->find("name"); name != found->end() && name->is_string()) {
    actor.name = first_chars(trim_unicode(name->get_ref<const std::string&>()), 60);
  }
  // A name that is missing or not text also ends here, because it was left empty.
  if (actor.name.empty() || has_control_character(actor.name)) {
    return std::unexpected(api_error(400, "Name the actor in up to 60 characters."));
  }
  return actor;
}

std::string actor_text(const CorvanaActor& actor) { return actor.kind + ":" + actor.name; }

std::string actor_author_email(const CorvanaActor& actor) {
  std::string local;
  // Characters, not bytes: a non-ASCII character becomes a single "-".
  const std::string name = to_valid_utf8(actor.name);
  // The first byte tells how many bytes to step over: "é" is 0xC3 0xA9, so it moves on by two and
  // adds one "-". The name was made valid UTF-8 above, so a step ends at the next character.
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    std::size_t length = 1;
    if (byte >= 0xF0) length = 4;
    else if (byte >= 0xE0) length = 3;
    else if (byte >= 0xC0) length = 2;
    if (byte >= 'A' && byte <= 'Z') local += static_cast<char>(byte - 'A' + 'a');
    else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) local += static_cast<char>(byte);
    else local += '-';
    i += length;
  }
  // "Dana K." has become "dana-k-" here and ends as "dana-k".
  const auto first = local.find_first_not_of('-');
  local = first == std::string::npos ? std::string() : local.substr(first, local.find_last_not_of('-') - first + 1);
  if (local.size() > 40) local.resize(40);
  // A name without an ASCII letter or digit leaves nothing after the trimming.
  if (local.empty()) local = "actor";
  return fmt::format("{}@{}.{}", local, actor.kind, kAddressDomain);
}

}  // namespace elvast::corvana
