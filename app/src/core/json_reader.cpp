#include "core/json_reader.h"

#include <vector>

#include <fmt/format.h>

#include "core/text.h"

namespace elvast {
namespace {

// Builds the value from nlohmann's SAX events, refusing what its own DOM
// parser lets through (duplicate keys silently overwrite there) and bounding
// the nesting before the tree grows.
class StrictBuilder {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  Json take() { return std::move(root_); }
  const std::optional<JsonError>& error() const { return error_; }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    // One search of the object both refuses a second key and places the
    // member; a key that is already there is left in `name`, not moved.
    auto [member, added] = stack_.back()->get_ref<Json::object_t&>().try_emplace(std::move(name));
    if (!added) return fail(fmt::format("duplicate key \"{}\" in the object at \"{}\"", name, path()));
    pending_ = &member->second;
    keys_.back() = &member->first;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = JsonError{strip_exception_id(ex.what()), position};
    return false;
  }

 private:
  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
    } else {
      *pending_ = std::move(value);
    }
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= max_depth_) {
      return fail(fmt::format("arrays and objects nest deeper than {} levels", max_depth_));
    }
    Json* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else if (Json& parent = *stack_.back(); parent.is_array()) {
      parent.push_back(std::move(container));
      slot = &parent.back();
    } else {
      *pending_ = std::move(container);
      slot = pending_;
    }
    stack_.push_back(slot);
    keys_.push_back(nullptr);
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  bool fail(std::string message) {
    error_ = JsonError{std::move(message), std::nullopt};
    return false;
  }

  // A JSON pointer to the innermost open container, for messages.
  std::string path() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Json& container = *stack_[i];
      out += '/';
      out += container.is_array() ? std::to_string(container.size() - 1) : *keys_[i];
    }
    return out.empty() ? "/" : out;
  }

  static std::string strip_exception_id(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
    if (!what.empty() && what.front() == '[') {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> stack_;        // open containers, outermost first
  std::vector<const std::string*> keys_;  // the last key read in each open container (objects only)
  Json* pending_ = nullptr;         // the member slot that the next value fills
  std::optional<JsonError> error_;
};

// The UTF-16 code unit of the four hexadecimal digits at `at`, if they are.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (char c : text.substr(at, 4)) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> mend_lone_surrogate_escapes(std::string_view text) {
  std::string mended;
  std::size_t copied = 0;
  // A backslash only ever begins an escape, so stepping over each escape
  // whole keeps "\\ud83d" (a backslash, then text) as it is.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const auto unit = text[i + 1] == 'u' ? escaped_unit(text, i + 2) : std::nullopt;
    if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
      ++i;
      continue;
    }
    if (is_high_surrogate(*unit) && text.substr(i + 6, 2) == "\\u") {
      if (auto low = escaped_unit(text, i + 8); low && is_low_surrogate(*low)) {
        i += 11;
        continue;
      }
    }
    mended.append(text.substr(copied, i - copied));
    mended += "\\ufffd";
    copied = i + 6;
    i += 5;
  }
  if (copied == 0) return std::nullopt;
  mended.append(text.substr(copied));
  return mended;
}

std::expected<Json, JsonError> read_json(std::string_view text, std::size_t max_depth) {
  // nlohmann skips a byte-order mark silently; a record file that starts with
  // one was not written by this program, so it is refused.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(JsonError{"a byte-order mark is not allowed before the value", 0});
  }
  // The parser takes a NUL byte for the end of the text and would accept
  // whatever follows it unread; JSON never holds one raw.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(JsonError{"a NUL byte is not allowed in JSON text", text.find('\0')});
  }
  // Most stored objects and lists are empty: they need no parser.
  if (max_depth >= 1 && text == "{}") return Json::object();
  if (max_depth >= 1 && text == "[]") return Json::array();
  StrictBuilder builder(max_depth);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true)) {
      return builder.take();
    }
  } catch (const std::exception& ex) {
    return std::unexpected(JsonError{ex.what(), std::nullopt});
  }
  if (builder.error()) return std::unexpected(*builder.error());
  return std::unexpected(JsonError{"the text is not JSON", std::nullopt});
}

}  // namespace elvast
