#pragma once
// Installing an update on this platform: the verified release is the new
// program file. It takes the running program's place in one rename, and the
// new program starts as soon as this process has ended, so the two never run
// side by side.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

// The file this process runs from (without the " (deleted)" mark the system
// adds once the file was replaced), or why it cannot be found.
std::expected<std::filesystem::path, std::string> running_program_path();

// Writes the bytes beside the program (a temporary sibling, flushed), gives
// them the program file's mode and renames them over it. On failure the
// program file is as it was.
std::expected<void, std::string> replace_program_file(const std::filesystem::path& program, std::string_view bytes);

// Starts a waiting helper that runs `program` with `arguments` (and this
// process's environment) once every thread of this process has ended. It
// holds nothing of this process but the end of a pipe that closes with it.
std::expected<void, std::string> restart_after_exit(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments);

// The installer's install on this platform: the running program's file
// replaced by `program_bytes`, and the new program armed to start with
// `arguments` once this process has ended. The caller then ends the process.
std::expected<void, std::string> install_program_update(std::string_view program_bytes,
                                                        const std::vector<std::string>& arguments);

}  // namespace elvast
