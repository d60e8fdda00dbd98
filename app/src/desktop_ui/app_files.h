#pragma once
// The built-in applications' front-end files carried inside the program, in
// the tables that answer them: the versioned files served to the website's
// pages in tab web views, the chat, agents and canvas files of the local
// applications router, and the files of the Memory, Devices and Corvana
// windows.
// A table holds the files of its catalogue that this build carries (the
// front ends live under web/), each with the content type of its table.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_files.h"

namespace elvast {

struct EmbeddedAppFile {
  std::string_view path;          // absolute URL path, compared byte for byte
  std::string_view content_type;  // sent as it stands
  std::string_view body;          // read-only for the life of the process
};

struct AppFileTables {
  std::vector<EmbeddedAppFile> versioned;  // in catalogue order, which the status value shows
  std::vector<EmbeddedAppFile> local_apps;
  std::vector<EmbeddedAppFile> memory_window;
  std::vector<EmbeddedAppFile> devices_window;
  std::vector<EmbeddedAppFile> corvana_window;
};

// The tables over a folder of front-end files keyed as under web/: a file
// served at /elvast/<path> is kept as /<path>, one served at /local/<path> as
// /local/<path>. The folder must be uncompressed and outlive the tables.
AppFileTables app_file_tables(const EmbeddedFileTable& folder);

// The tables of this build, made once on first use.
const AppFileTables& builtin_app_files();

// The file of the table whose path is exactly `path`, or null.
const EmbeddedAppFile* find_app_file(std::span<const EmbeddedAppFile> table, std::string_view path);

// The versioned file for a request to `url` on the website whose origin is
// `expected_origin` (scheme, host and a port only when not the default):
// none for a text that is no URL, another origin, or a path (query and
// fragment left out) that the table does not hold exactly.
const EmbeddedAppFile* lookup_embedded_app_file(std::span<const EmbeddedAppFile> versioned,
                                                std::string_view expected_origin, std::string_view url);

}  // namespace elvast
