#pragma once
// Appending one timestamped line to a log file shared with other writers.
#include <filesystem>
#include <string_view>

namespace elvast {

// Appends "<now_timestamp> <message>\n" in one write, so the line stays
// whole beside other writers; a file that cannot be opened or written is
// passed over without a word (a log never stops the work it records).
void append_log_line(const std::filesystem::path& file, std::string_view message);

}  // namespace elvast
