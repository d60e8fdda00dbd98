#pragma once
// Compact JSON text written as it goes, for large answers that would cost far
// more to build as a `Json` value, dump and free. What it writes is exactly
// what `write_json` gives for the same value: no white space, strings escaped
// the same way, numbers in decimal. The caller gives an object's keys in
// ascending byte order, as a `Json` object holds them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

class JsonTextWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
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

  // Lets the next value follow the last one without a separator, so several
  // values can be written one after another and taken apart again by their
  // positions in the text.
  void next_value() { comma_ = false; }

  // Makes room for at least `bytes` more, for a writer that knows roughly
  // how much it will write.
  void reserve(std::size_t bytes);

  // What was written so far.
  std::string_view text() const { return {buffer_.data(), used_}; }
  // Hands the text over and starts again empty.
  std::string take();

 private:
  // The buffer is kept longer than the text, so most writes are a copy
  // without a check of their own.
  char* room(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes) grow(bytes);
    return buffer_.data() + used_;
  }
  void grow(std::size_t bytes);
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void before_value() {
    if (comma_) put(',');
    comma_ = true;
  }
  void open(char bracket) {
    before_value();
    put(bracket);
    comma_ = false;
  }
  void close(char bracket) {
    put(bracket);
    comma_ = true;
  }

  std::string buffer_;
  std::size_t used_ = 0;
  bool comma_ = false;  // a value came before in the open object or array
};

}  // namespace elvast
