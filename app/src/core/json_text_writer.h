#pragma once
// Compact JSON text written as it goes, for large answers that would cost far
// more to build as a `Json` value, dump and free. What it writes is exactly
// what `write_json` gives for the same value: no white space, strings escaped
// the same way, numbers in decimal. The caller gives an object's keys in
// ascending byte order, as a `Json` object holds them.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

class JsonTextWriter {
 public:
  // Appends to `out`, which the writer does not own.
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  // Texts must be valid UTF-8 (every text read from the store is checked as
  // it is read): they are escaped, never checked again.
  void string(std::string_view text);
  void number(std::int64_t value);
  void boolean(bool value);
  void null();
  // A built value, as `write_json` writes it. Throws Json::type_error on a
  // text that is not valid UTF-8, as its dump does.
  void value(const Json& value);
  // A value already written as compact JSON text, copied as it stands.
  void raw(std::string_view json_text);

 private:
  void before_value();

  std::string& out_;
  bool comma_ = false;  // a value came before in the open object or array
};

// Appends `text` as a JSON string (quotes included), escaped as a `Json`
// dump escapes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace elvast
