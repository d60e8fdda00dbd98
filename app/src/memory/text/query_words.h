#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace elvast::memory {

// The words of a search text, in order and with their case: maximal runs of
// letters (Alphabetic), numbers (Nd, Nl, No) and "_".
std::vector<std::string> query_words(std::string_view text);

}  // namespace elvast::memory
