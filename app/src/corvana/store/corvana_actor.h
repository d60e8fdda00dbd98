#pragma once
// Who makes a change in the Corvana store: a person or an agent, by name.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::corvana {

struct CorvanaActor {
  std::string kind;  // "person" or "agent"
  std::string name;

  bool operator==(const CorvanaActor&) const = default;
};

// The actor a request body names under `actor`: absent or null (or a body
// that is no object) gives the default actor; otherwise an object with
// `kind` ("person" when absent or not text, else exactly "person" or
// "agent") and a `name` trimmed and cut to 60 characters. Refusals are 400.
std::expected<CorvanaActor, ApiError> parse_actor(const CorvanaActor& default_actor, const nlohmann::json& body);

// "<kind>:<name>", as events and versions show who acted; only shown, never
// read back.
std::string actor_text(const CorvanaActor& actor);

// The author address git gets for the actor: the name reduced to lowercase
// ASCII letters, digits and "-" (at most 40), "@<kind>.elvast.invalid".
std::string actor_author_email(const CorvanaActor& actor);

}  // namespace elvast::corvana
