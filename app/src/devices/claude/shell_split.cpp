// The shell-word splitter: commands, words and redirect targets of a command
// text, or a refusal for anything that could make the shell start something
// the words do not show.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "devices/claude/shell_command.h"

namespace elvast {
namespace {

class Splitter {
 public:
  Splitter(std::string_view text, ShellDialect dialect) : text_(text), dialect_(dialect) {}

  std::optional<std::vector<ShellCommand>> run() {
    if (text_.find('\0') != std::string_view::npos) return std::nullopt;
    while (at_ < text_.size()) {
      if (!step()) return std::nullopt;
    }
    if (started_) finish_word();
    else if (redirect_pending_) return std::nullopt;
    return result();
  }

 private:
  // Reads what starts at the current character; false refuses the text.
  bool step() {
    char c = text_[at_];
    // Both shells read a "#" that begins a word as a comment to the end of
    // the line; inside a word it is an ordinary character.
    if (c == '#' && !started_) return comment();
    switch (c) {
      case '"': return double_quoted();
      case '\'': return single_quoted();
      case '$': case '%': case '(': case ')': case '^': case '`': case '{': case '}': return false;
      case '&':
        if (next_is(1, '>')) return redirect_all();
        return separator();
      case '\n': case ';': case '|': return separator();
      case '<': case '>': return redirect();
      case '\\': return backslash();
      // Bash replaces a word holding these by the names of the files they
      // match, which may be any file at all (".gi?" is ".git"). A lone "["
      // is the test command, and stays what it is.
      case '*': case '?':
        if (dialect_ == ShellDialect::bash) return false;
        break;
      case '[':
        if (dialect_ == ShellDialect::bash && (started_ || !ends_word_at(at_ + 1))) return false;
        break;
      default: break;
    }
    std::size_t length = character_length();
    if (dialect_ == ShellDialect::bash) {
      // Bash separates words by space and tab only; any other blank or
      // control character would split the text here differently than there.
      if (c == ' ' || c == '\t') {
        if (started_) finish_word();
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || is_white_space()) {
        return false;
      } else {
        word_.append(text_.substr(at_, length));
        started_ = true;
      }
      at_ += length;
      return true;
    }
    if (is_white_space()) {
      if (started_) finish_word();
    } else {
      word_.append(text_.substr(at_, length));
      started_ = true;
    }
    at_ += length;
    return true;
  }

  bool double_quoted() {
    started_ = true;
    quoted_ = true;
    for (++at_; at_ < text_.size(); ++at_) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '$' || c == '`') return false;
      // In a POSIX shell a backslash inside double quotes escapes only these;
      // PowerShell keeps it as it stands.
      if (c == '\\' && dialect_ == ShellDialect::bash && at_ + 1 < text_.size()) {
        char next = text_[at_ + 1];
        if (next == '\n') {
          ++at_;
          continue;
        }
        if (next == '"' || next == '$' || next == '\\' || next == '`') {
          word_.push_back(next);
          ++at_;
          continue;
        }
      }
      word_.push_back(c);
    }
    return false;
  }

  bool single_quoted() {
    std::size_t close = text_.find('\'', at_ + 1);
    if (close == std::string_view::npos) return false;
    word_.append(text_.substr(at_ + 1, close - at_ - 1));
    started_ = true;
    quoted_ = true;
    at_ = close + 1;
    return true;
  }

  bool comment() {
    std::size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end;
    return true;
  }

  // Whether a word that reached this position ends there.
  bool ends_word_at(std::size_t at) const {
    return at >= text_.size() || std::string_view(" \t\n;|&<>").find(text_[at]) != std::string_view::npos;
  }

  // "&>" and "&>>" send both streams to the target that follows.
  bool redirect_all() {
    if (started_) finish_word();
    else if (redirect_pending_) return false;
    redirect_pending_ = true;
    at_ += next_is(2, '>') ? 3 : 2;
    return true;
  }

  // A line feed, ";", "|", "&", "&&", "||" or "|&" ends the current command.
  bool separator() {
    char c = text_[at_];
    if (started_) finish_word();
    else if (redirect_pending_) return false;  // a redirect without a target
    commands_.emplace_back();
    redirect_pending_ = false;
    duplication_ = false;
    ++at_;
    if (c != '\n' && at_ < text_.size() && (text_[at_] == '|' || text_[at_] == '&')) ++at_;
    return true;
  }

  bool redirect() {
    bool input = text_[at_] == '<';
    ++at_;
    // A here-document or here-string takes its text from the lines or the
    // word that follow, which this reader does not follow.
    if (input && at_ < text_.size() && text_[at_] == '<') return false;
    if (at_ < text_.size() && text_[at_] == '>') ++at_;
    // The word before a pending redirect is that redirect's target ("1" in
    // ">1>b" is a file). Otherwise unquoted digits right before the operator
    // (the 2 of "2>") are a descriptor number and no word.
    bool digits = !quoted_ && !word_.empty() &&
                  std::all_of(word_.begin(), word_.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (started_ && (redirect_pending_ || !digits)) {
      finish_word();
    } else if (started_) {
      clear_word();
    } else if (redirect_pending_) {
      return false;  // a redirect without a target
    }
    redirect_pending_ = true;
    // ">&2" and "2<&-" duplicate or close a descriptor; ">&word" with any
    // other word sends both streams to that file.
    if (at_ < text_.size() && text_[at_] == '&') {
      ++at_;
      duplication_ = true;
    }
    return true;
  }

  bool backslash() {
    bool last = at_ + 1 == text_.size();
    if (dialect_ == ShellDialect::powershell || last) {
      word_.push_back('\\');
      started_ = true;
      ++at_;
      return true;
    }
    // A POSIX shell reads "\" as an escape of the next character, and a
    // backslash before a line feed joins the two lines.
    ++at_;
    std::size_t length = character_length();
    if (text_[at_] != '\n') {
      word_.append(text_.substr(at_, length));
      started_ = true;
      quoted_ = true;
    }
    at_ += length;
    return true;
  }

  void finish_word() {
    ShellCommand& command = commands_.back();
    if (redirect_pending_ && !(duplication_ && names_descriptor(word_))) {
      command.redirects.push_back(std::move(word_));
    } else if (!redirect_pending_) {
      command.words.push_back(std::move(word_));
    }
    redirect_pending_ = false;
    duplication_ = false;
    clear_word();
  }

  void clear_word() {
    word_.clear();
    started_ = false;
    quoted_ = false;
  }

  // "2", "2-" or "-": the word of a duplication that names no file.
  static bool names_descriptor(std::string_view word) {
    if (word.ends_with('-')) word.remove_suffix(1);
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  std::optional<std::vector<ShellCommand>> result() {
    std::vector<ShellCommand> kept;
    for (ShellCommand& command : commands_) {
      if (command.words.empty() && command.redirects.empty()) continue;
      if (command.words.empty()) return std::nullopt;
      kept.push_back(std::move(command));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
  }

  bool next_is(std::size_t offset, char c) const { return at_ + offset < text_.size() && text_[at_ + offset] == c; }

  // The bytes of the UTF-8 character at the current position (1 for a byte
  // that starts no valid sequence).
  std::size_t character_length() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    auto index = static_cast<int32_t>(at_);
    UChar32 c;
    U8_NEXT(bytes, index, static_cast<int32_t>(text_.size()), c);
    return static_cast<std::size_t>(index) - at_;
  }

  // Any Unicode white space except the line feed, which separates commands.
  bool is_white_space() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    auto index = static_cast<int32_t>(at_);
    UChar32 c;
    U8_NEXT(bytes, index, static_cast<int32_t>(text_.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
  }

  std::string_view text_;
  ShellDialect dialect_;
  std::size_t at_ = 0;
  std::vector<ShellCommand> commands_{1};
  std::string word_;
  bool started_ = false;
  bool quoted_ = false;  // the word holds a quote or an escape
  bool redirect_pending_ = false;
  bool duplication_ = false;  // the pending redirect is ">&" or "<&"
};

}  // namespace

std::optional<std::vector<ShellCommand>> split_shell_commands(std::string_view text, ShellDialect dialect) {
  return Splitter(text, dialect).run();
}

}  // namespace elvast
