// Build-time generator: turns a folder of front-end files into a C++ source
// with one constant table, so the program never reads its own pages from the
// source tree at run time.
//
//   embed_files --output <file.cpp> --name <function> --root <folder>
//               [--compress] [--script-hashes] <relative path>...
//
// With --compress each file is stored brotli-compressed (quality 11). With
// --script-hashes the SHA-256 hash source of every script file and of every
// inline script of an HTML page is computed for the pages' security policy.
#include <openssl/evp.h>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string output;
  std::string name;
  std::string root;
  bool compress = false;
  bool script_hashes = false;
  std::vector<std::string> files;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_files: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string brotli_compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Scripts are hashed with their line ends made LF, as the page sees them.
std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string sha256_hash_source(std::string_view text) {
  std::string normalized = normalize_line_ends(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(normalized.data(), normalized.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int encoded_length = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), encoded_length) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The bodies of the non-empty inline <script> elements of a page (those
// without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string folded = lower(html);
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string_view tag(folded.data() + at, tag_end - at);
    std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    if (tag.find(" src") == std::string_view::npos && !body.empty()) scripts.push_back(body);
    at = close;
  }
  return scripts;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Every byte as a three-digit octal escape unless it is plain printable
// ASCII; three digits always end the escape, so no neighbour can extend it.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << c;
      column += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << '"';
}

std::string quoted(std::string_view text) {
  std::ostringstream out;
  write_literal(out, std::string(text));
  return out.str();
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--output") options.output = value();
    else if (arg == "--name") options.name = value();
    else if (arg == "--root") options.root = value();
    else if (arg == "--compress") options.compress = true;
    else if (arg == "--script-hashes") options.script_hashes = true;
    else options.files.emplace_back(arg);
  }
  if (options.output.empty() || options.name.empty() || options.root.empty()) fail("--output, --name and --root are required");
  std::sort(options.files.begin(), options.files.end());
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  std::ostringstream out;
  out << "// Generated by embed_files at build time; do not edit.\n"
      << "#include \"config/embedded_files.h\"\n\nnamespace {\n\n";

  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (size_t i = 0; i < options.files.size(); ++i) {
    const std::string& file = options.files[i];
    std::string bytes = read_file(options.root + "/" + file);
    std::string key = "/" + file;
    if (options.script_hashes && (ends_with(file, ".js") || ends_with(file, ".mjs"))) {
      script_hashes.push_back(sha256_hash_source(bytes));
    }
    if (options.script_hashes && ends_with(file, ".html")) {
      auto& list = page_hashes[key];
      for (const auto& script : inline_scripts(bytes)) list.push_back(sha256_hash_source(script));
    }
    std::string stored = options.compress ? brotli_compress(bytes) : bytes;
    out << "constexpr char kData" << i << "[" << stored.size() + 1 << "] = ";
    write_literal(out, stored);
    out << ";\n";
    out << "constexpr std::size_t kSize" << i << " = " << bytes.size() << ";\n";
  }

  out << "\nconstexpr elvast::EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < options.files.size(); ++i) {
    out << "    {" << quoted("/" + options.files[i]) << ", std::string_view(kData" << i << ", sizeof kData" << i
        << " - 1), kSize" << i << "},\n";
  }
  if (options.files.empty()) out << "    {\"\", std::string_view(), 0},\n";
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& hash : script_hashes) out << "    " << quoted(hash) << ",\n";
  if (script_hashes.empty()) out << "    \"\",\n";
  out << "};\n\n";

  size_t page_index = 0;
  for (const auto& [page, hashes] : page_hashes) {
    out << "constexpr std::string_view kPage" << page_index++ << "[] = {";
    for (const auto& hash : hashes) out << quoted(hash) << ", ";
    out << "\"\"};\n";
  }
  out << "constexpr elvast::EmbeddedPageHashes kPages[] = {\n";
  page_index = 0;
  for (const auto& [page, hashes] : page_hashes) {
    out << "    {" << quoted(page) << ", std::span(kPage" << page_index++ << ", " << hashes.size() << ")},\n";
  }
  if (page_hashes.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n";

  out << "namespace elvast::embedded {\n\nconst EmbeddedFileTable& " << options.name << "() {\n"
      << "  static const EmbeddedFileTable table{\n"
      << "      std::span(kFiles, " << options.files.size() << "),\n"
      << "      std::span(kScriptHashes, " << script_hashes.size() << "),\n"
      << "      std::span(kPages, " << page_hashes.size() << "),\n"
      << "      " << (options.compress ? "true" : "false") << "};\n"
      << "  return table;\n}\n\n}  // namespace elvast::embedded\n";

  std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
  if (!file || !(file << out.str())) fail("cannot write " + options.output);
  return 0;
}
