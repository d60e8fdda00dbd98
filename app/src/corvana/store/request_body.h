#pragma once
// How every Corvana write reads its JSON body: a fixed set of keys, free
// texts trimmed and cut (never refused for their length), and the project
// revision the caller was looking at.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::corvana {

struct Project;

// 400 "Provide only the supported fields." unless the body is an object
// whose keys are all among `allowed`.
std::expected<void, ApiError> check_body_keys(const nlohmann::json& body, std::initializer_list<std::string_view> allowed);

// The member, or null when the body has no such key.
const nlohmann::json* body_member(const nlohmann::json& body, std::string_view key);

// The member when it is text, trimmed of white space and cut to its first
// `max_chars` characters; the empty text otherwise.
std::string body_text(const nlohmann::json& body, std::string_view key, std::size_t max_chars);

// `revision` when it is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> body_revision(const nlohmann::json& body);
// The same, or 428 "Send the project revision you are looking at.".
std::expected<std::int64_t, ApiError> require_body_revision(const nlohmann::json& body);

// 409 "This project changed since you opened it. Refresh before continuing."
// when the revision is not the project's.
std::expected<void, ApiError> check_project_revision(const Project& project, std::int64_t revision);

}  // namespace elvast::corvana
