#pragma once
// The addresses sync asks the workspace for. Ids, cursors and names come
// from the workspace or from files, so each is encoded whole: none may add a
// path segment, a query or a fragment of its own.
#include <string>
#include <string_view>

namespace elvast::memory {

// Every byte but ASCII letters, digits and -._~ as %XX with upper-case hex.
std::string percent_encode_query_value(std::string_view text);

// "records/<id><rest>" with the id encoded as one path segment.
std::string workspace_record_path(std::string_view id, std::string_view rest = "");

}  // namespace elvast::memory
