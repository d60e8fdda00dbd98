/*
 * Builds the tables that tie URL paths to the front-end files embedded in the program, and looks
 * files up in them. Each path list below becomes one table: table_of finds the file in the folder
 * and adds a content type. builtin_app_files does this once for the program's own folder. Lookups
 * compare whole paths, and lookup_embedded_app_file first reduces a full URL to its path after
 * checking the origin.
 */
#include "desktop_ui/app_files.h"

#include "core/api_error.h"
#include "core/url.h"

namespace elvast {
namespace embedded {
const EmbeddedFileTable& app_front_ends();
}

namespace {

// The catalogue: each table's paths in table order. A file may stand in
// several tables with the same bytes; only its content type differs.
constexpr std::string_view kVersionedPaths[] = {
    "/elvast/memory/0.3.0/app.js",            "/elvast/memory/0.3.0/style.css",
    "/elvast/chat/0.1.0/app.js",              "/elvast/chat/0.1.0/style.css",
    "/elvast/chat/0.1.0/local.js",            "/elvast/chat/0.1.0/providers.js",
    "/elvast/chat/0.1.0/identity.js",         "/elvast/chat/0.1.0/api.js",
    "/elvast/canvas/0.2.0/app.js",            "/elvast/canvas/0.2.0/style.css",
    "/elvast/agents/0.2.0/app.js",            "/elvast/agents/0.2.0/style.css",
    "/elvast/compute/0.2.0/app.js",           "/elvast/compute/0.2.0/devices.js",
    "/elvast/compute/0.2.0/devices.css",      "/elvast/compute/0.2.0/environments.js",
    "/elvast/compute/0.2.0/environments.css", "/elvast/compute/0.2.0/checks.js",
    "/elvast/compute/0.2.0/inspector.js",     "/elvast/compute/0.2.0/inspector.css",
    "/elvast/compute/0.2.0/terminal.js",      "/elvast/compute/0.2.0/api.js",
    "/elvast/corvana/0.1.0/app.js",           "/elvast/corvana/0.1.0/style.css",
};

// Also holds the profile and block_saves files of chat, which kVersionedPaths does not list. This
// is the one table built with bare content types.
constexpr std::string_view kLocalAppPaths[] = {
    "/elvast/agents/0.2.0/app.js",      "/elvast/agents/0.2.0/style.css",   "/elvast/chat/0.1.0/app.js",
    "/elvast/chat/0.1.0/local.js",      "/elvast/chat/0.1.0/identity.js",   "/elvast/chat/0.1.0/providers.js",
    "/elvast/chat/0.1.0/style.css",     "/elvast/chat/0.1.0/profile.js",    "/elvast/chat/0.1.0/profile.css",
    "/elvast/chat/0.1.0/block_saves.js", "/elvast/chat/0.1.0/api.js",        "/elvast/canvas/0.2.0/app.js",
    "/elvast/canvas/0.2.0/style.css",
};

// Mixes versioned paths, `collab` paths without a version, and `/local/` paths, which folder_key
// leaves unchanged.
constexpr std::string_view kMemoryWindowPaths[] = {
    "/elvast/memory/0.3.0/app.js",           "/elvast/memory/0.3.0/style.css",
    "/elvast/memory/collab/client.js",       "/elvast/memory/collab/storage.js",
    "/elvast/memory/collab/bytes.js",        "/elvast/memory/collab/engine/index.js",
    "/elvast/memory/collab/engine/bundle.js", "/local/shell.js",
    "/local/shell.css",                      "/local/server.js",
};

// Repeats the ten compute paths of kVersionedPaths, so a new compute version has to be entered in
// both lists.
constexpr std::string_view kDevicesWindowPaths[] = {
    "/elvast/compute/0.2.0/app.js",            "/elvast/compute/0.2.0/devices.js",
    "/elvast/compute/0.2.0/devices.css",       "/elvast/compute/0.2.0/environments.js",
    "/elvast/compute/0.2.0/environments.css",  "/elvast/compute/0.2.0/checks.js",
    "/elvast/compute/0.2.0/inspector.js",      "/elvast/compute/0.2.0/inspector.css",
    "/elvast/compute/0.2.0/terminal.js",       "/elvast/compute/0.2.0/api.js",
    "/elvast/shell/style.css",                 "/local/devices.js",
    "/local/devices.css",
};

constexpr std::string_view kCorvanaWindowPaths[] = {"/local/corvana.js", "/local/corvana.css"};

enum class TypeStyle { with_charset, bare };

// Whatever does not end in .css is served as JavaScript. That holds for the paths listed above;
// another kind of file needs its own case here first.
std::string_view content_type_of(std::string_view path, TypeStyle style) {
  const bool css = path.ends_with(".css");
  if (style == TypeStyle::bare) return css ? "text/css" : "text/javascript";
  return css ? kCssContentType : kJavaScriptContentType;
}

// Where the folder keeps the file served at `path`.
std::string_view folder_key(std::string_view path) {
  // Has no trailing slash, unlike the prefix tested below, so the key keeps its leading one:
  // "/elvast/chat/0.1.0/app.js" becomes "/chat/0.1.0/app.js".
  constexpr std::string_view kServedUnder = "/elvast";
  return path.starts_with("/elvast/") ? path.substr(kServedUnder.size()) : path;
}

std::vector<EmbeddedAppFile> table_of(const EmbeddedFileTable& folder, std::span<const std::string_view> paths,
                                      TypeStyle style) {
  std::vector<EmbeddedAppFile> table;
  for (std::string_view path : paths) {
    const EmbeddedFile* file = folder.find(folder_key(path));
    // A listed path that the folder lacks is left out without an error, so a table can be shorter
    // than its list; the others keep their order.
    if (file) table.push_back({path, content_type_of(path, style), file->data});
  }
  return table;
}

}  // namespace

AppFileTables app_file_tables(const EmbeddedFileTable& folder) {
  // The tables are matched to the fields of AppFileTables by position, so the order here must
  // follow the order there.
  return {table_of(folder, kVersionedPaths, TypeStyle::with_charset),
          table_of(folder, kLocalAppPaths, TypeStyle::bare),
          table_of(folder, kMemoryWindowPaths, TypeStyle::with_charset),
          table_of(folder, kDevicesWindowPaths, TypeStyle::with_charset),
          table_of(folder, kCorvanaWindowPaths, TypeStyle::with_charset)};
}

const AppFileTables& builtin_app_files() {
  // Built on the first call, which C++ makes safe across threads, and kept until the program ends,
  // so callers may hold on to spans and pointers into the tables.
  static const AppFileTables tables = app_file_tables(embedded::app_front_ends());
  return tables;
}

// The result points into the caller's table and is valid only as long as that table's storage. The
// match is exact, so a query must already be cut off.
const EmbeddedAppFile* find_app_file(std::span<const EmbeddedAppFile> table, std::string_view path) {
  for (const auto& file : table) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

const EmbeddedAppFile* lookup_embedded_app_file(std::span<const EmbeddedAppFile> versioned,
                                                std::string_view expected_origin, std::string_view url) {
  auto parsed = parse_url(url);
  // The origin must equal the serialised form in full, so an expected origin with a trailing slash
  // would match nothing. A URL that does not parse is treated like a foreign one.
  if (!parsed || parsed->origin() != expected_origin) return nullptr;
  // The serialised path: dot segments resolved, case and escapes kept.
  return find_app_file(versioned, parsed->pathname());
}

}  // namespace elvast
