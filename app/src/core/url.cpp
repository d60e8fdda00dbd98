/*
 * Parses text into a Url and writes a Url back as text. parse_url refuses ill-formed UTF-8, strips
 * what browsers strip and runs Parser, which gives the current byte to the handler of the current
 * state until the end of the text has been handled too. Handlers gather bytes in buffer_, move
 * finished pieces into url_ and choose the next state with go(); one that returns false refuses
 * the whole text. The Url methods rebuild their strings from the stored, already encoded pieces,
 * and origin() parses again for a blob URL.
 */
#include "core/url.h"

#include <cstddef>
#include <utility>

#include "core/percent_encoding.h"
#include "core/text.h"
#include "core/url_host.h"

namespace elvast {
namespace {

// Outside the range 0 to 255 that c() gives for real bytes, so the end of the text can be handled
// as one more character.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// These schemes treat a backslash as a slash and, file aside, need a host. The parser stores
// schemes in lower case, so an exact comparison is enough.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

// Dots written as %2e count as dots, so "/a/%2E./b" climbs one level just as "/a/../b" does.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter must be a whole segment: "C|/x" and "C:" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Leading and trailing C0 controls and spaces go, and every tab and newline
// inside, as browsers do before parsing.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Where the parser stands. Each value has a case in Parser::step(); one without a case would make
// step() return false and refuse the text.
enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative, kRelativeSlash,
  kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost, kPort, kFile, kFileSlash,
  kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

// The state machine of the URL standard's basic parser (without the state
// overrides that only setters use), over UTF-8 bytes: every character with a
// meaning to the parser is ASCII, and each byte of a multi-byte character is
// percent-encoded on its own, which gives the same result.
class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  // Can be called once per parser, since the result is moved out of url_.
  std::optional<Url> run() {
    for (;;) {
      if (!step()) return std::nullopt;
      // Tested after the step, so the end is handled as a character. A handler that steps back at
      // the end gets one more turn in its new state: a special URL that stops after its host
      // passes path_start() and path() this way and gains one empty segment, the path "/".
      if (i_ >= static_cast<std::ptrdiff_t>(in_.size())) return std::move(url_);
      ++i_;
    }
  }

 private:
  // The cast to unsigned char keeps bytes from 0x80 up positive; as a signed char, 0xFF would
  // equal kEof.
  int c() const { return i_ < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i_]) : kEof; }
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(i_ + 1);
    return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  // Unlike remaining(), this includes the current byte.
  std::string_view from_pointer() const {
    auto at = static_cast<std::size_t>(i_);
    return at < in_.size() ? std::string_view(in_).substr(at) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  // Depends on url_.scheme, so it is right only once the scheme has been set or copied from the
  // base.
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }
  bool ends_authority(int ch) const { return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\'); }

  bool step() {
    switch (state_) {
      case State::kSchemeStart: return scheme_start();
      case State::kScheme: return scheme();
      case State::kNoScheme: return no_scheme();
      case State::kSpecialRelativeOrAuthority: return two_slashes_or(State::kRelative);
      case State::kPathOrAuthority: return path_or_authority();
      case State::kRelative: return relative();
      case State::kRelativeSlash: return relative_slash();
      case State::kSpecialAuthoritySlashes: return two_slashes_or(State::kSpecialAuthorityIgnoreSlashes);
      case State::kSpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes();
      case State::kAuthority: return authority();
      case State::kHost: return host();
      case State::kPort: return port();
      case State::kFile: return file();
      case State::kFileSlash: return file_slash();
      case State::kFileHost: return file_host();
      case State::kPathStart: return path_start();
      case State::kPath: return path();
      case State::kOpaquePath: return opaque_path();
      case State::kQuery: return query();
      case State::kFragment: return fragment();
    }
    return false;
  }

  // Stepping back cancels the increment in run(), so the next state sees the same character again.
  void go(State next, bool reconsume = false) {
    state_ = next;
    if (reconsume) --i_;
  }

  // Needs a base: the states that call this are entered only after base_ was found to be set.
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Removes the last segment, but never a file URL's drive letter.
  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  // An empty string, unlike an unset value, records that the mark was there, so href() still
  // writes a lone "?" or "#".
  bool start_query_or_fragment(int ch) {
    if (ch == '?') {
      url_.query = "";
      go(State::kQuery);
      return true;
    }
    if (ch == '#') {
      url_.fragment = "";
      go(State::kFragment);
      return true;
    }
    return false;
  }

  bool scheme_start() {
    if (is_alpha(c())) {
      buffer_ += lower(c());
      go(State::kScheme);
    } else {
      go(State::kNoScheme, true);
    }
    return true;
  }

  bool scheme() {
    int ch = c();
    if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
      buffer_ += lower(ch);
      return true;
    }
    if (ch != ':') {  // not a scheme after all: read the whole text as relative
      buffer_.clear();
      state_ = State::kNoScheme;
      // run() adds one, so reading starts again at the first byte.
      i_ = -1;
      return true;
    }
    url_.scheme = std::exchange(buffer_, "");
    // Tested before the other special schemes, because file is special as well but has its own
    // states for hosts and drive letters.
    if (url_.scheme == "file") {
      go(State::kFile);
    } else if (special() && base_ && base_->scheme == url_.scheme) {
      go(State::kSpecialRelativeOrAuthority);
    } else if (special()) {
      go(State::kSpecialAuthoritySlashes);
    } else if (remaining().starts_with('/')) {
      go(State::kPathOrAuthority);
      // i_ stands on the ':'; this step and the one in run() pass the slash just seen.
      ++i_;
    } else {
      url_.opaque_path = "";
      go(State::kOpaquePath);
    }
    return true;
  }

  bool no_scheme() {
    // Without a base a text with no scheme has no meaning. A base with an opaque path has no
    // segments to resolve against, so only a fragment may be added to it.
    if (!base_ || (base_->opaque_path && c() != '#')) return false;
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment = "";
      go(State::kFragment);
    } else {
      go(base_->scheme == "file" ? State::kFile : State::kRelative, true);
    }
    return true;
  }

  // "//" leads to the authority; anything else is read again in `otherwise`.
  bool two_slashes_or(State otherwise) {
    if (c() == '/' && remaining().starts_with('/')) {
      go(State::kSpecialAuthorityIgnoreSlashes);
      // Passes the second slash; run() then moves to the byte after it.
      ++i_;
    } else {
      go(otherwise, true);
    }
    return true;
  }

  bool path_or_authority() {
    if (c() == '/') {
      go(State::kAuthority);
    } else {
      go(State::kPath, true);
    }
    return true;
  }

  bool relative() {
    url_.scheme = base_->scheme;
    if (is_slash(c())) {
      go(State::kRelativeSlash);
      return true;
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    // "#f" keeps the base's path and query, "?q" keeps only the path, and an empty reference keeps
    // both without a fragment.
    if (start_query_or_fragment(c())) return true;
    if (c() != kEof) {
      // Another path replaces the base's last segment and drops its query: "x" against "/a/b?q"
      // gives "/a/x".
      url_.query.reset();
      shorten_path();
      go(State::kPath, true);
    }
    return true;
  }

  bool relative_slash() {
    if (special() && (c() == '/' || c() == '\\')) {
      go(State::kSpecialAuthorityIgnoreSlashes);
    } else if (c() == '/') {
      go(State::kAuthority);
    } else {
      // A single slash keeps the base's authority but starts the path from nothing.
      copy_authority_from_base();
      go(State::kPath, true);
    }
    return true;
  }

  bool special_authority_ignore_slashes() {
    // Extra slashes are skipped, so two or four of them before the host give the same URL.
    if (c() != '/' && c() != '\\') go(State::kAuthority, true);
    return true;
  }

  bool authority() {
    int ch = c();
    if (ch == '@') {
      // Only the last '@' ends the credentials. In "u@v@h" the second one shows that the first
      // belonged to them, so the username becomes "u%40v" and the host "h".
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // The first ':' divides username from password; the flag outlives this loop, so what
        // follows a later '@' still goes to the password.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, std::string_view(&b, 1),
                               PercentEncodeSet::kUserinfo);
      }
      buffer_.clear();
    } else if (ends_authority(ch)) {
      // Credentials must be followed by a host.
      if (at_sign_seen_ && buffer_.empty()) return false;
      // The bytes since the last '@' were read only to look for another one, so the host state
      // reads them again. With "ab" buffered and i_ at 7, i_ becomes 4 and run() moves it to 5,
      // the "a".
      i_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      go(State::kHost);
    } else {
      buffer_ += static_cast<char>(ch);
    }
    return true;
  }

  bool host() {
    int ch = c();
    // Inside brackets a colon belongs to an IPv6 address: "[::1]:80" ends its host only at the
    // last colon.
    if (ch == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      return take_host(State::kPort);
    }
    if (ends_authority(ch)) {
      // The delimiter is left for path_start(), which must tell a slash from "?" and "#".
      --i_;
      if (special() && buffer_.empty()) return false;
      return take_host(State::kPathStart);
    }
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(ch);
    return true;
  }

  bool take_host(State next) {
    auto parsed = parse_url_host(buffer_, special());
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    go(next);
    return true;
  }

  bool port() {
    int ch = c();
    if (is_digit(ch)) {
      buffer_ += static_cast<char>(ch);
      return true;
    }
    if (!ends_authority(ch)) return false;
    // A colon with no digits after it is accepted and sets no port.
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        // Tested at each digit, so value never passes 655359 and a long run of digits cannot
        // overflow it.
        if (value > 65535) return false;
      }
      // A scheme's own port is not stored, so https with 443 and https without a port give equal
      // parts. A scheme without a default gives an empty optional, which equals no number.
      if (default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(value);
      }
      buffer_.clear();
    }
    go(State::kPathStart, true);
    return true;
  }

  bool file() {
    url_.scheme = "file";
    // An empty host rather than none, so href() writes "//" after the scheme.
    url_.host = "";
    int ch = c();
    if (ch == '/' || ch == '\\') {
      go(State::kFileSlash);
      return true;
    }
    if (!base_ || base_->scheme != "file") {
      go(State::kPath, true);
      return true;
    }
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (start_query_or_fragment(ch)) return true;
    // At the end the base's path stands as it is: an empty reference is the base.
    if (ch == kEof) return true;
    url_.query.reset();
    // A reference that names a drive replaces the base's whole path: "C|/x" against "/D:/a" gives
    // "/C:/x", where a plain "x" gives "/D:/x".
    if (!starts_with_windows_drive_letter(from_pointer())) {
      shorten_path();
    } else {
      url_.path.clear();
    }
    go(State::kPath, true);
    return true;
  }

  bool file_slash() {
    if (c() == '/' || c() == '\\') {
      go(State::kFileHost);
      return true;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      // A path from the root stays on the base's drive: "/x" against "/C:/a" gives "/C:/x". A
      // reference with its own drive letter does not take the base's.
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    go(State::kPath, true);
    return true;
  }

  bool file_host() {
    int ch = c();
    if (ch != kEof && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
      buffer_ += static_cast<char>(ch);
      return true;
    }
    // Done before the branches because each next state must see the delimiter, or the end, again.
    --i_;
    if (is_windows_drive_letter(buffer_)) {
      go(State::kPath);  // the buffer is the path's first segment, not a host
      return true;
    }
    if (buffer_.empty()) {
      url_.host = "";
      go(State::kPathStart);
      return true;
    }
    auto parsed = parse_url_host(buffer_, true);
    if (!parsed) return false;
    // A file on localhost is the same as one with no host named, so both are stored alike.
    url_.host = *parsed == "localhost" ? "" : std::move(*parsed);
    buffer_.clear();
    go(State::kPathStart);
    return true;
  }

  bool path_start() {
    int ch = c();
    if (special()) {
      // A slash is used up here, anything else is read again by path(), so a special URL has at
      // least one segment to finish.
      go(State::kPath, ch != '/' && ch != '\\');
      return true;
    }
    // Other schemes may have no path at all, and then url_.path stays empty.
    if (start_query_or_fragment(ch)) return true;
    if (ch != kEof) go(State::kPath, ch != '/');
    return true;
  }

  bool path() {
    int ch = c();
    if (ch != kEof && !is_slash(ch) && ch != '?' && ch != '#') {
      append_percent_encoded(buffer_, std::string_view(&in_[i_], 1), PercentEncodeSet::kPath);
      return true;
    }
    bool slash = is_slash(ch);
    if (is_double_dot(buffer_)) {
      shorten_path();
      // Dots that end the path leave an empty segment for the closing slash: "/a/b/.." removes "b"
      // and gives "/a/". Before another slash nothing is added, since the next segment follows.
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      // Stored with ':' so that shorten_path() recognizes the drive and keeps it.
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    // The result is not needed: after a slash the state stays kPath and the next segment begins,
    // and at the end run() stops.
    start_query_or_fragment(ch);
    return true;
  }

  bool opaque_path() {
    int ch = c();
    if (start_query_or_fragment(ch)) return true;
    if (ch != kEof) append_percent_encoded(*url_.opaque_path, std::string_view(&in_[i_], 1), PercentEncodeSet::kC0Control);
    return true;
  }

  bool query() {
    int ch = c();
    if (ch != kEof && ch != '#') {
      buffer_ += static_cast<char>(ch);
      return true;
    }
    // Encoded in one go when the query ends; special schemes use a set of their own.
    append_percent_encoded(*url_.query, buffer_, special() ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
    buffer_.clear();
    start_query_or_fragment(ch);
    return true;
  }

  bool fragment() {
    // Nothing ends a fragment but the end of the text, so a second '#' is part of it.
    if (c() != kEof) append_percent_encoded(*url_.fragment, std::string_view(&in_[i_], 1), PercentEncodeSet::kFragment);
    return true;
  }

  std::string in_;
  // Borrowed and may be null; it must outlive run().
  const Url* base_;
  // Signed because it stands at -1 for a moment when the first byte is to be read again.
  std::ptrdiff_t i_ = 0;
  State state_ = State::kSchemeStart;
  // The piece being gathered. path() is entered with it filled only when file_host() has found a
  // drive letter.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  // Checked before anything is removed; clean_input() drops only ASCII bytes, so the parser still
  // gets well-formed text.
  if (!is_valid_utf8(input)) return std::nullopt;
  return Parser(clean_input(input), base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  // The slash goes before each segment, so "a" and an empty segment give "/a/", and no segments
  // give an empty string.
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

// An empty query gives no "?" here, though href() keeps it.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
  std::string out = scheme + ":";
  // Holds for an empty host too, which is how a file URL gets its three slashes.
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";  // keeps "//" at the start of a host-less path from reading as an authority
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL carries another URL as its path and takes that one's origin. Only http and https
    // are accepted inside, so the call goes one level deep.
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    return scheme + "://" + host_and_port();
  }
  // File URLs and schemes outside the list have no host-based origin and share this text.
  return "null";
}

}  // namespace elvast
