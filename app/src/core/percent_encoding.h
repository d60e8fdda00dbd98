#pragma once
// Percent-encoding of URL parts, byte by byte over UTF-8: each set names the
// bytes that a part of a URL must encode. Every byte above 0x7E is in every set.
#include <string>
#include <string_view>

namespace elvast {

enum class PercentEncodeSet {
  kC0Control,     // controls and non-ASCII: opaque paths and hosts
  kFragment,      // + space " < > `
  kQuery,         // + space " # < >
  kSpecialQuery,  // query + ' (queries of special schemes)
  kPath,          // query + ? ` { }
  kUserinfo,      // path + / : ; = @ [ \ ] ^ |
  kComponent,     // userinfo + $ % & + ,
  kForm,          // component + ! ' ( ) ~ (space is written "+" by the form writer)
};

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);
void append_percent_encoded(std::string& out, std::string_view input, PercentEncodeSet set);
std::string percent_encode(std::string_view input, PercentEncodeSet set);
// Every "%XX" with two hex digits becomes its byte; anything else stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace elvast
