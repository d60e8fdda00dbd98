#pragma once
// Every request of the `corvana` scheme: the window's page and its files, the
// preview of one project file at an exact commit, and everything else
// through the API router. Never fails: refusals become JSON error answers.
#include <string_view>

#include "core/api_error.h"
#include "shell/window_shell.h"

namespace elvast {
struct CorvanaServices;
}

namespace elvast::corvana {

inline constexpr std::uint64_t kPreviewBytes = 16777216;

HttpResponse serve_corvana_request(const CorvanaServices& services, const shell::SchemeRequest& request);

// The content type of a file by the text after its last "." (the whole path
// without one), ASCII case ignored; "application/octet-stream" when unknown.
std::string_view content_type_for_extension(std::string_view path);

}  // namespace elvast::corvana
