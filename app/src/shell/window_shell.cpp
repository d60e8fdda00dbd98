#include "shell/window_shell.h"

#include <fmt/format.h>

#include <strings.h>

namespace elvast::shell {

std::string_view SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

std::string scheme_origin(std::string_view scheme) { return fmt::format("http://{}.localhost", scheme); }

std::string app_page_url(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", scheme_origin(kAppScheme), path);
}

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

std::string window_not_open_message(std::string_view label) {
  return fmt::format("The window “{}” is not open.", label);
}

std::string webview_not_open_message(std::string_view label) {
  return fmt::format("The web view “{}” is not open.", label);
}

std::string command_refused_message(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

std::string unknown_command_message(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

void WindowShell::set_opener(Opener opener) {
  std::lock_guard lock(plugins_mutex_);
  opener_ = std::move(opener);
}

Status WindowShell::open_with_system(const std::string& target) {
  Opener opener;
  {
    std::lock_guard lock(plugins_mutex_);
    opener = opener_;
  }
  if (!opener) return std::unexpected("This computer has no program to open that with.");
  return opener(target);
}

void WindowShell::set_update_installer(UpdateInstaller installer) {
  std::lock_guard lock(plugins_mutex_);
  installer_ = std::move(installer);
}

Status WindowShell::install_update(std::string package) {
  UpdateInstaller installer;
  {
    std::lock_guard lock(plugins_mutex_);
    installer = installer_;
  }
  if (!installer) return std::unexpected("Updates cannot be installed on this computer.");
  return installer(std::move(package));
}

}  // namespace elvast::shell
