#pragma once
// Small JSON forms shared by the store's answers.
#include <optional>
#include <string>

#include "core/json.h"

namespace elvast::corvana {

// The text, or null.
inline Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace elvast::corvana
