#pragma once
// Files of active installed package versions, served by path to the local
// applications (/elvast/<id>/<version>/<file>) before their built-in files.
#include <optional>
#include <string>
#include <string_view>

#include "packages/package_registry.h"

namespace elvast::packages {

struct PackageFile {
  std::string content_type;
  std::string bytes;
};

// The file when the path (as received: no query, not percent-decoded) names
// a file of the version that is explicitly active for its package; built-in
// versions are never served here. Read from disk on every request.
std::optional<PackageFile> serve_package_file(const PackageRegistry& registry, std::string_view path);

// The same over the published registry; none while nothing is published.
// This is the package-file hook of the Memory and Devices handlers.
std::optional<PackageFile> serve_published_package_file(std::string_view path);

// The content type by the text after the last "." (case-sensitive):
// js/mjs, css, html, json, svg, png, woff2, else application/octet-stream.
std::string_view package_content_type(std::string_view path);

}  // namespace elvast::packages
