/*
 * Rewrites a shell command as a flat list of plain statements, unfolding literal variables, loops,
 * folder pipelines and conditionals so that what they would run stands in the text itself. Each
 * rewrite finds one construct, returns the whole new text, or returns nothing when it cannot read
 * the construct with certainty, which leaves it as written. The PowerShell entry point repeats a
 * pass of four such rewrites until the text settles, then fills in exit statuses and marks bare
 * strings; the POSIX one unrolls loops and fills in "$?". No state is kept between calls.
 */
#include "devices/routine/powershell_normalizer.h"

#include <array>
#include <optional>
#include <vector>

#include "core/ascii_case.h"
#include "core/text.h"

namespace elvast {
namespace {

// A pass applies each rewrite at most once, so this also bounds how many constructs of one kind
// are unfolded: of seven literal assignments in a row, six are removed and the seventh stays.
constexpr int kMaxPasses = 6;
// The loop body is copied once for each item, and nested loops multiply the copies, so a longer
// list leaves its loop as written.
constexpr std::size_t kMaxLoopItems = 50;

// Compares ASCII ranges directly, so the result does not depend on the locale, and a byte of a
// non-ASCII letter ends a name.
bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The bound check comes first because substr throws for a position past the end; a position equal
// to the size is allowed and gives an empty rest.
bool matches_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  return at <= text.size() && starts_with_ignoring_ascii_case(text.substr(at), word);
}

// A position where a statement can begin: the start of the text, or after a
// line feed, "&", "{", "|" or ";" with only blanks and tabs between.
bool is_statement_start(std::string_view text, std::size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  if (at == 0) return true;
  char before = text[at - 1];
  return before == '\n' || before == '&' || before == '{' || before == '|' || before == ';';
}

// Returns the size of the text when the run reaches the end, so callers compare the result with
// the size before they read a character there.
std::size_t skip(std::string_view text, std::size_t at, std::string_view characters) {
  while (at < text.size() && characters.find(text[at]) != std::string_view::npos) ++at;
  return at;
}

// The position of the bracket that closes the one at `open`; brackets inside
// quoted stretches do not count.
std::optional<std::size_t> matching_close(std::string_view text, std::size_t open) {
  // Only "{" and "(" are expected at the opening position, and only brackets of that same kind are
  // counted. In "{ a { b } }" the depth goes 1, 2, 1, 0 and the last brace is returned.
  char opening = text[open];
  char closing = opening == '{' ? '}' : ')';
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // Inside double quotes a backslash or backtick hides the character after it, so an escaped
      // quote does not end the stretch. A quote that is never closed gives no match at all.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' || text[i] == '`') ++i;
      }
      if (i >= text.size()) return std::nullopt;
    } else if (c == '\'') {
      // Single quotes have no escape character. A doubled quote ends one stretch and at once
      // starts the next, which leads to the same closing bracket.
      i = text.find('\'', i + 1);
      if (i == std::string_view::npos) return std::nullopt;
    } else if (c == opening) {
      ++depth;
    } else if (c == closing && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

// Trimmed, without trailing semicolons, trimmed again.
std::string clean_body(std::string_view body) {
  // Bodies are later joined with "; ", so a semicolon left at their end would make an empty
  // statement between two of them.
  std::string cleaned = trim_unicode(body);
  while (!cleaned.empty() && cleaned.back() == ';') cleaned.pop_back();
  return trim_unicode(cleaned);
}

// Quotes are not honoured: a quoted name with a blank in it comes back as two pieces, each with
// one of the quotes.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  while ((at = text.find_first_not_of(kBlank, at)) != std::string_view::npos) {
    std::size_t end = text.find_first_of(kBlank, at);
    pieces.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    // After the last piece this is npos, from which the next search finds nothing, and that ends
    // the loop.
    at = end;
  }
  return pieces;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one matches everywhere.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---- Literal assignments -------------------------------------------------

struct Literal {
  std::size_t end;            // just after the value
  std::string replacement;   // the value as a word the splitter reads back whole
};

// A string value becomes one quoted word with the same text, so the check
// judges the value itself (a path in it stays a path). A value that no quoting
// carries whole is no literal to us: the assignment is then left for the
// splitter to refuse.
std::optional<std::string> quoted_word(std::string_view value) {
  // Single quotes come first because nothing expands inside them. A value with an apostrophe, such
  // as it's, takes double quotes instead, but only if it holds no character that is special there;
  // it's $5 therefore gets no word.
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  if (value.find_first_of("\"$`") == std::string_view::npos) return "\"" + std::string(value) + "\"";
  return std::nullopt;
}

// Expects the opening quote at the given position. A doubled quote stands for one quote in the
// value: 'it''s' is read as it's and comes back as "it's".
std::optional<Literal> single_quoted_literal(std::string_view text, std::size_t at) {
  std::string value;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] != '\'') {
      value.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\'') {
      value.push_back('\'');
      ++i;
    } else {
      auto word = quoted_word(value);
      if (!word) return std::nullopt;
      return Literal{i + 1, *word};
    }
  }
  return std::nullopt;
}

std::optional<Literal> double_quoted_literal(std::string_view text, std::size_t at) {
  std::size_t close = text.find('"', at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + 1, close - at - 1);
  // A dollar sign or backtick means the value is only known once PowerShell expands it. This also
  // covers an escaped quote, where the search above stops too early: the backtick before that
  // quote is then part of the value.
  if (value.find_first_of("$`") != std::string_view::npos) return std::nullopt;
  return Literal{close + 1, "\"" + std::string(value) + "\""};
}

// @'...'@ or @"..."@: the value ends at a line that begins with the quote and
// an at sign.
std::optional<Literal> here_string_literal(std::string_view text, std::size_t at) {
  char quote = text[at + 1];
  // The line feed belongs to the terminator, so the last line break is not part of the value, just
  // as the first one is removed below. The lines @', ab and '@ give the value ab.
  std::string terminator = std::string("\n") + quote + "@";
  std::size_t close = text.find(terminator, at + 2);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + 2, close - at - 2);
  if (value.starts_with("\r\n")) value.remove_prefix(2);
  else if (value.starts_with('\n')) value.remove_prefix(1);
  // Only the double-quoted form expands variables; a dollar sign in the single-quoted form is
  // plain text and may stay.
  if (quote == '"' && value.find_first_of("$`") != std::string_view::npos) return std::nullopt;
  auto word = quoted_word(value);
  if (!word) return std::nullopt;
  return Literal{close + terminator.size(), *word};
}

std::optional<Literal> number_literal(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  if (end == at) return std::nullopt;
  // The number must end as a word. In 10KB the suffix changes the value, so it is no literal and
  // the assignment stays.
  if (end < text.size() && text[end] != '\n' && text[end] != ' ' && text[end] != ';') return std::nullopt;
  return Literal{end, std::string(text.substr(at, end - at))};
}

std::optional<Literal> literal_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  char c = text[at];
  if (c == '\'') return single_quoted_literal(text, at);
  if (c == '"') return double_quoted_literal(text, at);
  if (c == '@' && at + 1 < text.size() && (text[at + 1] == '\'' || text[at + 1] == '"')) return here_string_literal(text, at);
  return number_literal(text, at);
}

// `$name = <literal>` at a statement start is removed, and later uses of the
// variable read as the literal's value.
std::optional<std::string> rewrite_literal_assignment(std::string_view text) {
  // Removes the first assignment it can read and leaves the others to later passes; one whose
  // value is no literal is stepped over.
  for (std::size_t dollar = 0; dollar + 1 < text.size(); ++dollar) {
    if (text[dollar] != '$' || !is_statement_start(text, dollar) || !is_name_start(text[dollar + 1])) continue;
    std::size_t name_end = dollar + 2;
    while (name_end < text.size() && is_identifier_char(text[name_end])) ++name_end;
    std::size_t equals = skip(text, name_end, " ");
    // A name followed by anything but a single equals sign, as in $x += 1, $env:X = 1 or a
    // comparison with "==", is not an assignment of this kind.
    if (equals >= text.size() || text[equals] != '=' || (equals + 1 < text.size() && text[equals + 1] == '=')) continue;
    auto literal = literal_at(text, skip(text, equals + 1, " "));
    if (!literal) continue;
    std::string_view name = text.substr(dollar + 1, name_end - dollar - 1);
    // Text before the assignment is kept untouched, because the value holds only from here on. The
    // separator stays too: $p = 'a b'; rm $p becomes ; rm 'a b'.
    return std::string(text.substr(0, dollar)) + replace_variable(text.substr(literal->end), name, literal->replacement);
  }
  return std::nullopt;
}

// ---- for ... in ...; do ... done ------------------------------------------

bool is_loop_word_end(std::string_view text, std::size_t at) {
  return at < text.size() && (text[at] == '\n' || text[at] == ' ' || text[at] == ';');
}

// The position of the "done" that closes a body starting at `at`.
std::optional<std::size_t> matching_done(std::string_view text, std::size_t at) {
  // Starts at one for the "do" the caller has already read. Each nested "do" adds one, so an inner
  // "done" does not end the outer body.
  int depth = 1;
  for (std::size_t i = at; i < text.size(); ++i) {
    // Keywords count only at the start of a word, so the ends of "undo" and "redone" change
    // nothing.
    bool after_boundary = i == 0 || !is_identifier_char(text[i - 1]);
    if (!after_boundary) continue;
    if (matches_ignoring_case(text, i, "done") && (i + 4 == text.size() || !is_identifier_char(text[i + 4]))) {
      if (--depth == 0) return i;
      i += 3;
    } else if (matches_ignoring_case(text, i, "do") && is_loop_word_end(text, i + 2)) {
      ++depth;
      i += 1;
    }
  }
  return std::nullopt;
}

// An item the shell would read as more than its letters (a comment, a
// pattern of file names, a redirect, an escape) is left to the splitter.
bool is_plain_loop_item(std::string_view item) {
  return item.find_first_of("()\"$'`{}#*?[~\\<>|&") == std::string_view::npos;
}

// Unrolls the loop whose "for " begins at the given position: for f in a b; do cat $f; done
// becomes cat a; cat b. Text before the loop and after its "done" is carried over as it stands.
std::optional<std::string> rewrite_for_loop_at(std::string_view text, std::size_t start) {
  std::size_t name_begin = skip(text, start + 4, " ");
  std::size_t name_end = name_begin;
  while (name_end < text.size() && is_identifier_char(text[name_end])) ++name_end;
  // PowerShell's own for (...) stops here, since no name follows the keyword.
  if (name_end == name_begin || text.substr(name_end, 4) != " in ") return std::nullopt;
  std::size_t list_begin = name_end + 4;
  std::size_t list_end = text.find_first_of("\n;", list_begin);
  if (list_end == std::string_view::npos) return std::nullopt;
  auto items = split_white_space(text.substr(list_begin, list_end - list_begin));
  if (items.empty() || items.size() > kMaxLoopItems || !std::all_of(items.begin(), items.end(), is_plain_loop_item)) {
    return std::nullopt;
  }
  std::size_t keyword = skip(text, list_end + 1, " \n");
  if (!matches_ignoring_case(text, keyword, "do") || !is_loop_word_end(text, keyword + 2)) return std::nullopt;
  auto done = matching_done(text, keyword + 2);
  if (!done) return std::nullopt;
  std::string body = clean_body(text.substr(keyword + 2, *done - keyword - 2));
  std::string_view name = text.substr(name_begin, name_end - name_begin);
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += "; ";
    joined += replace_variable(body, name, item);
  }
  return std::string(text.substr(0, start)) + joined + std::string(text.substr(*done + 4));
}

// Takes the first loop that can be unrolled. With nested loops the outer one goes first and its
// copies of the inner loop follow in later passes: an outer loop over two items with one loop
// inside needs three passes.
std::optional<std::string> rewrite_for_loop(std::string_view text) {
  if (text.size() <= 4) return std::nullopt;
  for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
    if (!matches_ignoring_case(text, at, "for ") || !is_statement_start(text, at)) continue;
    if (auto rewritten = rewrite_for_loop_at(text, at)) return rewritten;
  }
  return std::nullopt;
}

// ---- Get-ChildItem ... | ForEach-Object { ... } ---------------------------

// The item that stands for every entry of the listed folder, or none when the
// listing is not a plain folder listing.
std::optional<std::string> listed_item(std::string_view segment) {
  auto tokens = split_white_space(trim_unicode(segment));
  if (tokens.empty()) return std::nullopt;
  std::string first = ascii_lower(tokens[0]);
  if (first != "ls" && first != "gci" && first != "dir" && first != "get-childitem") return std::nullopt;
  std::optional<std::string> path;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::string option = ascii_lower(tokens[i]);
    if (option == "-path" || option == "-literalpath") {
      // The increment takes the value along with its option. The options below that are followed
      // by a value skip it for the same reason, or -filter *.log would make *.log the folder.
      if (i + 1 < tokens.size()) path = tokens[++i];
    } else if (option == "-depth" || option == "-filter" || option == "-include" || option == "-exclude") {
      ++i;
    } else if (!option.starts_with('-')) {
      if (tokens[i].find_first_of("()`{}$") != std::string::npos) return std::nullopt;
      path = tokens[i];
      break;
    }
  }
  std::string_view folder = path ? std::string_view(*path) : std::string_view(".");
  while (!folder.empty() && (folder.front() == '"' || folder.front() == '\'')) folder.remove_prefix(1);
  while (!folder.empty() && (folder.back() == '"' || folder.back() == '\'')) folder.remove_suffix(1);
  // A folder given by name did not go through the check on bare words in the loop, so expansions
  // in it are refused here.
  if (folder.find_first_of("()$`") != std::string_view::npos) return std::nullopt;
  // A pattern already stands for the entries it matches, so it is the item itself. Otherwise the
  // folder gets a made-up entry: logs/ gives logs/item, no path gives ./item, and / gives /item.
  if (folder.find_first_of("*?") != std::string_view::npos) return std::string(folder);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
  return std::string(folder) + "/item";
}

std::string substitute_pipeline_item(std::string body, const std::string& item) {
  // The order matters: the forms wrapped in $( ) come before the bare ones, since replacing
  // $_.Name first would leave its wrapper behind as $(item).
  const std::array<std::pair<std::string_view, std::string_view>, 10> replacements = {{
      {"$($_.FullName)", item}, {"$($_.Name)", "item"}, {"$($_.BaseName)", "item"}, {"$($_.Extension)", ".ext"},
      {"$($_)", item}, {"$_.FullName", item}, {"$_.Name", "item"}, {"$_.BaseName", "item"},
      {"$_.Extension", ".ext"}, {"$_.Length", "0"},
  }};
  for (const auto& [from, to] : replacements) body = replace_all(std::move(body), from, to);
  // A plain $_ is replaced last. A property that is not in the table, such as $_.Mode, stays as
  // written, because replace_variable skips a name followed by a dot.
  return clean_body(replace_variable(body, "_", item));
}

// Expects a keyword at the given position, and rewrites only if a pipe stands before it and a
// brace after it. With a listing on the left, cd x; ls logs | % { rm $_ } becomes cd x; ls logs;
// rm logs/item.
std::optional<std::string> rewrite_pipeline_at(std::string_view text, std::size_t at, std::size_t keyword_size) {
  if (at == 0 || is_identifier_char(text[at - 1])) return std::nullopt;
  std::size_t pipe = at;
  while (pipe > 0 && text[pipe - 1] == ' ') --pipe;
  if (pipe == 0 || text[pipe - 1] != '|') return std::nullopt;
  --pipe;
  std::size_t open = skip(text, at + keyword_size, " ");
  if (open >= text.size() || text[open] != '{') return std::nullopt;
  auto close = matching_close(text, open);
  if (!close) return std::nullopt;
  // The listing begins after the nearest separator to the left of the pipe, or at the start of the
  // text when there is none.
  std::size_t statement = text.find_last_of(";\n{", pipe);
  statement = statement == std::string_view::npos ? 0 : statement + 1;
  std::string_view segment = text.substr(statement, pipe - statement);
  auto item = listed_item(segment);
  if (!item) return std::nullopt;
  std::string before(text.substr(0, statement));
  // The listing is trimmed when it is put back, so a blank is added to keep it apart from a
  // separator such as ";".
  if (!before.empty() && !std::string_view(" \t\n{").contains(before.back())) before.push_back(' ');
  std::string body = substitute_pipeline_item(std::string(text.substr(open + 1, *close - open - 1)), *item);
  return before + trim_unicode(segment) + "; " + body + std::string(text.substr(*close + 1));
}

// Each keyword is tried over the whole text before the next one. A percent sign elsewhere in the
// text does no harm, as it lacks the pipe or the brace around it.
std::optional<std::string> rewrite_folder_pipeline(std::string_view text) {
  for (std::string_view keyword : {"foreach-object", "foreach", "%"}) {
    for (std::size_t at = 0; at + keyword.size() <= text.size(); ++at) {
      if (!matches_ignoring_case(text, at, keyword)) continue;
      if (auto rewritten = rewrite_pipeline_at(text, at, keyword.size())) return rewritten;
    }
  }
  return std::nullopt;
}

// ---- if (...) { ... } elseif (...) { ... } else { ... } -------------------

// A condition that runs nothing: exit statuses, booleans, comparisons,
// numbers and plain strings.
bool is_simple_condition(std::string condition) {
  for (std::string_view token : {"$LASTEXITCODE", "$lastexitcode", "$?", "$true", "$false", "$True", "$False", "-eq",
                                 "-ne", "-gt", "-ge", "-lt", "-le", "-and", "-or", "-not", "(", ")", "!"}) {
    // Known tokens become blanks, and whatever remains must be blanks, digits or quoted strings.
    // $LASTEXITCODE -eq 0 leaves only 0 and passes; Test-Path x leaves letters and fails.
    condition = replace_all(std::move(condition), token, " ");
  }
  for (std::size_t i = 0; i < condition.size(); ++i) {
    char c = condition[i];
    if (c == ' ' || (c >= '0' && c <= '9')) continue;
    if (c != '\'' && c != '"') return false;
    std::size_t close = condition.find(c, i + 1);
    if (close == std::string::npos) return false;
    // A double-quoted string can run a command through $( ). The brackets were blanked above, but
    // the dollar sign is still there and refuses it.
    if (c == '"' && condition.substr(i, close - i).find_first_of("$`") != std::string::npos) return false;
    i = close;
  }
  return true;
}

// Reads "(condition) { body }" at `at`; the body and the position after it.
std::optional<std::pair<std::string, std::size_t>> conditional_branch(std::string_view text, std::size_t at) {
  std::size_t open = skip(text, at, " ");
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  auto close = matching_close(text, open);
  if (!close || !is_simple_condition(std::string(text.substr(open + 1, *close - open - 1)))) return std::nullopt;
  std::size_t brace = skip(text, *close + 1, " \n");
  if (brace >= text.size() || text[brace] != '{') return std::nullopt;
  auto end = matching_close(text, brace);
  if (!end) return std::nullopt;
  return std::pair{clean_body(text.substr(brace + 1, *end - brace - 1)), *end + 1};
}

// Which branch would run is not known here, so the bodies of all of them are kept in order: if
// ($?) { a } else { b } becomes a; b. If one branch cannot be read, the whole chain stays as
// written.
std::optional<std::string> rewrite_conditional_at(std::string_view text, std::size_t at) {
  auto branch = conditional_branch(text, at + 2);
  if (!branch) return std::nullopt;
  std::vector<std::string> bodies{branch->first};
  std::size_t end = branch->second;
  while (true) {
    // Looks ahead without moving the end, so when no further branch follows, the blanks and line
    // feeds after the last brace stay in the text.
    std::size_t next = skip(text, end, " \n");
    // Tested before "else", which is also a beginning of this word.
    if (matches_ignoring_case(text, next, "elseif")) {
      branch = conditional_branch(text, next + 6);
      if (!branch) return std::nullopt;
      bodies.push_back(branch->first);
      end = branch->second;
      continue;
    }
    if (matches_ignoring_case(text, next, "else")) {
      std::size_t brace = skip(text, next + 4, " \n");
      if (brace >= text.size() || text[brace] != '{') return std::nullopt;
      auto close = matching_close(text, brace);
      if (!close) return std::nullopt;
      bodies.push_back(clean_body(text.substr(brace + 1, *close - brace - 1)));
      end = *close + 1;
    }
    break;
  }
  std::string joined;
  for (const std::string& body : bodies) {
    // An empty branch adds nothing, not even a separator; a chain with only empty branches
    // disappears.
    if (body.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += body;
  }
  return std::string(text.substr(0, at)) + joined + std::string(text.substr(end));
}

std::optional<std::string> rewrite_conditional(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  for (std::size_t at = 0; at + 2 <= text.size(); ++at) {
    if (!matches_ignoring_case(text, at, "if") || !is_statement_start(text, at)) continue;
    // Keeps commands that merely begin with these letters, such as ifconfig, from being read as a
    // conditional.
    if (at + 2 < text.size() && is_identifier_char(text[at + 2])) continue;
    if (auto rewritten = rewrite_conditional_at(text, at)) return rewritten;
  }
  return std::nullopt;
}

// ---- Final steps ----------------------------------------------------------

// PowerShell prints a string that stands alone as a statement. After a lone
// "&" (the call operator, not "&&") a string names a program to run, so it
// keeps its meaning there.
std::string mark_string_statements(std::string_view text) {
  std::string marked;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' && is_statement_start(text, i)) {
      std::size_t before = i;
      while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
      // One "&" directly before the string, blanks aside, is the call operator, so & "tool" stays
      // as it is. In a && "b" the character before is a second "&", and the string is marked.
      bool call_operator = before > 0 && text[before - 1] == '&' && (before < 2 || text[before - 2] != '&');
      if (!call_operator) marked += "Write-Output ";
    }
    marked.push_back(text[i]);
  }
  return marked;
}

// The pass must return its input unchanged when it has nothing left to do, as that equality is
// what ends the loop before the pass limit.
template <class Pass>
std::string repeat_passes(std::string_view text, Pass pass) {
  std::string current(text);
  for (int i = 0; i < kMaxPasses; ++i) {
    std::string next = pass(current);
    if (next == current) break;
    current = std::move(next);
  }
  return current;
}

}  // namespace

// Replaces $name and ${name} with exactly this spelling, letter case included, whether quoted or
// not. Inserted text is not searched again, so a value that holds the variable's own name cannot
// loop.
std::string replace_variable(std::string_view text, std::string_view name, std::string_view replacement) {
  std::string replaced;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '$') {
      std::string braced = "{" + std::string(name) + "}";
      if (text.substr(i + 1, braced.size()) == braced) {
        replaced += replacement;
        i += 1 + braced.size();
        continue;
      }
      std::size_t after = i + 1 + name.size();
      // The bare form must end where the name ends. For the name f, $f and ${f}.txt are replaced,
      // while $file, $f.Length and $f:x stay; the braced form needs no such check.
      bool ends = after >= text.size() || !(is_identifier_char(text[after]) || text[after] == '.' || text[after] == ':');
      if (text.substr(i + 1, name.size()) == name && ends) {
        replaced += replacement;
        i = after;
        continue;
      }
    }
    replaced.push_back(text[i++]);
  }
  return replaced;
}

// Assignments go first so that their values are in place for the other rewrites of the same pass.
// In $d = 'logs'; ls $d | % { rm $_ } the folder could not be read while it was still $d.
std::string rewrite_command_pass(std::string_view text) {
  std::string current(text);
  for (auto rewrite : {rewrite_literal_assignment, rewrite_for_loop, rewrite_folder_pipeline, rewrite_conditional}) {
    if (auto rewritten = rewrite(current)) current = std::move(*rewritten);
  }
  return current;
}

std::string normalize_powershell_command(std::string_view text) {
  // Marking strings has to wait until the loops are unrolled: a string right after "do" is not at
  // a statement start, but becomes one when the loop around it is gone.
  std::string current = repeat_passes(text, rewrite_command_pass);
  // Commands are judged as if the one before had succeeded, so exit $LASTEXITCODE reads as exit 0.
  current = replace_all(replace_variable(current, "LASTEXITCODE", "0"), "$?", "0");
  return mark_string_statements(current);
}

std::string normalize_posix_shell_command(std::string_view text) {
  // Both rewrites read the text without its quoting, while the shell keeps a
  // "$f" or "$?" in single quotes or after a backslash as it stands (a file
  // named "$f"); a text holding either is left as written.
  if (text.find_first_of("'\\") != std::string_view::npos) return std::string(text);
  // A text without a loop that can be unrolled comes back as it is, which ends the passes. For
  // example, for f in a b; do cat "$f"; done; echo $? ends as cat "a"; cat "b"; echo 0.
  std::string current = repeat_passes(text, [](const std::string& t) { return rewrite_for_loop(t).value_or(t); });
  return replace_all(std::move(current), "$?", "0");
}

}  // namespace elvast
