#pragma once
// The lines of a text file read as text, whichever line ends it was written with.
#include <string_view>
#include <vector>

namespace elvast {

// The text's lines, split at LF with a CR before the LF removed; a last line
// ended by LF adds no empty line after it, and an empty text has none.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace elvast
