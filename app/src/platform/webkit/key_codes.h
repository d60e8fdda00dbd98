#pragma once
// The virtual-key code the program's key handlers are given for a key the
// toolkit names by its symbol: F1 to F24 are 112 to 135, Tab 9, Enter 13,
// Escape 27, Backspace 8, Space 32, Delete 46, letters their capital's code,
// digits theirs, the numeric keypad 96 to 111, and punctuation the codes of
// the punctuation keys (186 to 192, 219 to 223).
#include <cstdint>

namespace elvast::webkit {

// 0 for a key no handler looks at (arrows, modifiers, keys that type nothing).
std::uint32_t virtual_key_code(unsigned keyval);

}  // namespace elvast::webkit
