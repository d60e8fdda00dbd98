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

// An object's key as the program spells it. Keys are literals, so whether
// one would need escaping is settled when the program is compiled: none may,
// and each is written as it stands.
class JsonKey {
 public:
  template <std::size_t N>
  consteval JsonKey(const char (&name)[N]) : name_(name, N - 1) {
    for (const char c : name_) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') throw "a key must need no escaping";
    }
  }
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class JsonTextWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Inlined, so each key is a copy of a length known where it is written.
  [[gnu::always_inline]] void key(JsonKey name) {
    before_value();
    const std::string_view text = name.name();
    char* out = room(text.size() + 3);
    out[0] = '"';
    std::memcpy(out + 1, text.data(), text.size());
    out[text.size() + 1] = '"';
    out[text.size() + 2] = ':';
    used_ += text.size() + 3;
    // The member's value follows without a comma.
    comma_ = false;
  }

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
  [[gnu::always_inline]] char* room(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes) grow(bytes);
    return buffer_.data() + used_;
  }
  void grow(std::size_t bytes);
  // A text from a built value, which may hold anything: checked as a dump
  // checks it.
  void string_checked(std::string_view text);
  [[gnu::always_inline]] void put(char c) {
    *room(1) = c;
    ++used_;
  }
  [[gnu::always_inline]] void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  [[gnu::always_inline]] void before_value() {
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
