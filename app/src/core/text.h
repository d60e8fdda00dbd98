#pragma once
// Unicode-aware text helpers shared by every module (classes come from ICU).
#include <cstddef>
#include <string>
#include <string_view>

namespace elvast {

// True when every byte sequence is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// The text with each maximal ill-formed subsequence replaced by one U+FFFD,
// as decoders on the web do.
std::string to_valid_utf8(std::string_view text);
// The number of code points of a UTF-8 text (an ill-formed byte counts as one).
std::size_t char_count(std::string_view text);
// Removes Unicode white space (White_Space property) at both ends. Invalid
// UTF-8 is left as it stands.
std::string trim_unicode(std::string_view text);
// The words of the text (split at runs of Unicode white space) joined by
// single blanks, cut to its first `max_chars` characters (code points).
std::string squash_text(std::string_view text, std::size_t max_chars);
// The text's first `max_chars` characters (code points), never cut inside
// one; an ill-formed byte counts as one character.
std::string first_chars(std::string_view text, std::size_t max_chars);
// True when the text holds a control character: U+0000 to U+001F or U+007F
// to U+009F (an ill-formed byte is not one).
bool has_control_character(std::string_view text);
// The text in lower case by Unicode's full case mapping, without locale
// rules. Invalid UTF-8 is left as it stands.
std::string lower_case(std::string_view text);
// The value of an ASCII hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

}  // namespace elvast
