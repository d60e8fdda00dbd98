#pragma once
// Opening an address, a file or a folder with the desktop's default program
// (xdg-open), the way the person would by double-clicking it.
#include <expected>
#include <string>

namespace elvast {

// Starts the opener in a session of its own so that what it opens outlives
// this program; the opener is reaped in the background. A target that could
// be read as an option (starting with "-") is refused. The error is a sentence.
std::expected<void, std::string> open_with_desktop(const std::string& target);

}  // namespace elvast
