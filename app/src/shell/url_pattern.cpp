#include "shell/url_pattern.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace elvast::shell {

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
  // The pattern as tokens: a character to match as it stands, '?' for any one, '*' for any run.
  struct Token {
    char kind;  // 'c', '?' or '*'
    char c;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      tokens.push_back({'c', pattern[++i]});
    } else if (pattern[i] == '*' || pattern[i] == '?') {
      tokens.push_back({pattern[i], 0});
    } else {
      tokens.push_back({'c', pattern[i]});
    }
  }
  // Greedy matching that returns to the last '*' on a mismatch: linear in
  // practice and never exponential.
  std::size_t t = 0, u = 0;
  std::optional<std::size_t> star;
  std::size_t star_url = 0;
  while (u < url.size()) {
    if (t < tokens.size() && (tokens[t].kind == '?' || (tokens[t].kind == 'c' && tokens[t].c == url[u]))) {
      ++t;
      ++u;
    } else if (t < tokens.size() && tokens[t].kind == '*') {
      star = t++;
      star_url = u;
    } else if (star) {
      t = *star + 1;
      u = ++star_url;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == '*') ++t;
  return t == tokens.size();
}

}  // namespace elvast::shell
