#pragma once
// How the web-fetch programs read their words. A word is an address only
// where the program takes one (curl's and wget's URL operands, curl's
// --url); every other word may name a file, however much it looks like a
// URL. A fetch of this computer's own pages needs no grant of the program,
// so such a fetch may carry only the options that fetch and save, never
// those that read settings from a file, start a program, reach another host
// or let the server choose file names.
#include <optional>
#include <string>
#include <vector>

#include "devices/claude/shell_command.h"

namespace elvast {

struct FetchReading {
  // The arguments (by index) the program fetches and never opens as files.
  std::vector<std::size_t> addresses;
  // Files the program names after what it fetches (curl -O, wget's default
  // output), relative to the folder it saves into.
  std::vector<std::string> derived_outputs;
  // Output options whose names the program fills in from the addresses
  // (curl's "#1" for a URL pattern): where they land cannot be told.
  std::vector<std::string> unknown_outputs;
  // A folder the program saves files into under names the server chooses
  // (wget -r, curl -J); "." for the current folder.
  std::optional<std::string> server_named_folder;
  // Settings read from a file or given as settings text (curl -K, wget
  // --config or -e), which can name any output or address.
  bool reads_settings = false;
  // Only options a fetch of this computer's pages may carry without the
  // program granted by name.
  bool plain = true;
};

// The web-fetch programs: curl, wget and PowerShell's web requests.
bool is_web_fetch_program(std::string_view name);

// How the program of `use` reads its words; none when it is no web-fetch
// program.
std::optional<FetchReading> read_web_fetch(const ProgramUse& use);

// Whether an address (as the program takes it: with or without a scheme)
// fetches from this computer over the web's protocols.
bool is_local_address(std::string_view address);

// The file an address names, for a file: URL; none for any other address.
std::optional<std::string> file_url_path(std::string_view address);

}  // namespace elvast
