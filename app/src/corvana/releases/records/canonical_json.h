#pragma once
// The one way release records and artifact manifests write JSON strings:
// the bytes that are hashed must not depend on a library's choices.
#include <string>
#include <string_view>

namespace elvast::corvana {

// Appends the text as a JSON string: the quotation mark, reverse solidus and
// U+0000..U+001F are escaped (\b \t \n \f \r by name, the rest as \u00xx in
// lowercase hex); every other byte, non-ASCII included, is copied as it is.
void append_canonical_json_string(std::string& out, std::string_view text);

}  // namespace elvast::corvana
