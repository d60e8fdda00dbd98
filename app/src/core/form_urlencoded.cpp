/*
 * Translates between form text and name-value pairs. Parsing splits the raw text first and decodes
 * the parts afterwards, so an encoded "&" or "=" stays inside its name or value. The two lookups
 * parse the whole input and compare decoded names, so "x+y" is found as "x y".
 */
#include "core/form_urlencoded.h"

#include <optional>

#include "core/percent_encoding.h"
#include "core/text.h"

namespace elvast {
namespace {

std::string decode_form_part(std::string_view part) {
  // Plus signs are replaced before percent decoding; the other way round, a "%2B" would first
  // become "+" and then wrongly a space.
  std::string plus_as_space(part);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return to_valid_utf8(percent_decode(plus_as_space));
}

void append_form_part(std::string& out, std::string_view part) {
  for (char c : part) {
    if (c == ' ') {
      out += '+';
    } else {
      append_percent_encoded(out, std::string_view(&c, 1), PercentEncodeSet::kForm);
    }
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  while (!input.empty()) {
    auto amp = input.find('&');
    std::string_view piece = input.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop after this piece.
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_form_part(name), decode_form_part(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair of two empty strings writes a "=", so the text is empty only before the first
    // pair.
    if (!out.empty()) out += '&';
    append_form_part(out, name);
    out += '=';
    append_form_part(out, value);
  }
  return out;
}

std::optional<std::string> form_value(std::string_view input, std::string_view name) {
  for (auto& [key, value] : parse_form_urlencoded(input)) {
    // The parsed pairs belong to this loop alone, so the value can be moved out.
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::vector<std::string> form_values(std::string_view input, std::string_view name) {
  std::vector<std::string> values;
  for (auto& [key, value] : parse_form_urlencoded(input)) {
    if (key == name) values.push_back(std::move(value));
  }
  return values;
}

}  // namespace elvast
