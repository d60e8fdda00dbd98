#pragma once
// Unicode measures and mappings of the Memory rules. Characters are Unicode
// scalar values; classes and case mappings come from ICU.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace elvast::memory {

// The number of code points of a UTF-8 text (an ill-formed byte counts as one).
using elvast::char_count;

// The full Unicode lower-case mapping of the whole text (root locale, so a
// final capital sigma becomes the final small sigma). Ill-formed UTF-8 is
// returned unchanged.
std::string lowercase_unicode(std::string_view text);

// True when any character is below U+0020.
bool has_control_below_space(std::string_view text);

}  // namespace elvast::memory
