// The URL parser against Node's URL on many generated addresses: the seed
// and grown corpus of the url harness, and mutations of them over the bytes
// URLs are made of. Every address where the two disagree is printed.
//   url_node_check <app/src/core/testdata/url_node.js> <count> <corpus folder>...
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "core/url.h"

namespace {

namespace fs = std::filesystem;
using elvast::Json;

struct Case {
  std::string input;
  std::optional<std::string> base;
};

Case split_case(const std::string& text) {
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return {text, std::nullopt};
  return {text.substr(newline + 1), text.substr(0, newline)};
}

// Inserts, replaces or removes a few characters drawn from what URLs hold.
std::string mutate(std::string text, std::mt19937& random) {
  static const std::string pieces[] = {
      ":", "/", "//", "\\", "?", "#", "@", "%", "%2e", "%2E%2e", ".", "..", "[", "]", "::", ":0", ":65536", "0x",
      "1", "255", "256", ".0", " ", "\t", "\x01", "a", "Z", "xn--", "\xC3\xA9", "\xE3\x80\x82", "\xEF\xBC\x8E",
      "file:", "http:", "https:", "ws:", "foo:", "blob:", "javascript:", "C:", "|", "^", "'", "\"", "<", "{", "~"};
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    const auto& piece = pieces[random() % std::size(pieces)];
    switch (random() % 3) {
      case 0: text.insert(at, piece); break;
      case 1: text.replace(at, std::min<std::size_t>(piece.size(), text.size() - at), piece); break;
      default: text.erase(at, std::min<std::size_t>(1 + random() % 3, text.size() - at)); break;
    }
  }
  return text;
}

struct Parsed {
  std::optional<elvast::Url> base;
  std::optional<elvast::Url> url;
};

Parsed parse_case(const Case& test) {
  Parsed parsed;
  if (test.base) {
    parsed.base = elvast::parse_url(*test.base);
    if (!parsed.base) return parsed;
  }
  parsed.url = elvast::parse_url(test.input, parsed.base ? &*parsed.base : nullptr);
  return parsed;
}

Json parts_of(const std::optional<elvast::Url>& url) {
  if (!url) return nullptr;
  return {{"href", url->href()},         {"origin", url->origin()},      {"protocol", url->protocol()},
          {"username", url->username},   {"password", url->password},    {"host", url->host_and_port()},
          {"hostname", url->hostname()}, {"port", url->port_text()},     {"pathname", url->pathname()},
          {"search", url->search()},     {"hash", url->hash()}};
}

// Where Node's URL (version 20) departs from the URL standard, each case
// checked against the standard's steps by hand:
// - it drops an empty query taken from the base ("#y" against "https://e/x?"
//   is "https://e/x?#y");
// - it resolves a relative reference against a base with an opaque path,
//   which the standard refuses;
// - it keeps a trailing "." or drops the empty segment that a final "." or
//   ".." segment leaves in a path ("ht:/.." is "ht:/");
// - it never removes a file path's first segment when that begins like a
//   drive letter ("s:x"), though only "s:" itself is one;
// - it leaves "." and ".." segments in some paths of other schemes
//   ("fyyle:///a/::/../b"), where the standard always resolves them, and
//   resolves against such a base as if they stood.
bool node_departs_from_standard(const Case& test, const Parsed& parsed, const Json& ours, const Json& node) {
  if (!ours.is_null() && !node.is_null()) {
    Json without_href = ours, node_without_href = node;
    for (auto* parts : {&without_href, &node_without_href}) {
      parts->erase("href");
      parts->erase("pathname");
    }
    const auto& path = ours["pathname"].get_ref<const std::string&>();
    const auto& node_path = node["pathname"].get_ref<const std::string&>();
    if (without_href == node_without_href && (node_path + "/" == path || node_path == path + ".")) return true;
    std::string href = ours["href"];
    if (parsed.url->query == "" && node["search"] == "") {
      href.erase(href.find('?'), 1);
      if (Json(href) == node["href"]) return true;
    }
  }
  const auto& base = parsed.base;
  if (!ours.is_null() && !node.is_null()) {
    const std::string path = node["pathname"];
    if (parsed.url->scheme == "file" && path.size() > 3 && std::isalpha(static_cast<unsigned char>(path[1])) &&
        path[2] == ':' && path[3] != '/') {
      return true;
    }
    if (path.starts_with('/') && (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos ||
                                  path.ends_with("/.") || path.ends_with("/.."))) {
      return true;
    }
    if (base && !base->is_special() && test.base->find("/../") != std::string::npos) return true;
  }
  return ours.is_null() && base && base->opaque_path && !test.input.starts_with('#');
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: url_node_check <url_node.js> <count> <corpus folder>...\n";
    return 2;
  }
  std::vector<std::string> seeds;
  for (int i = 3; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(argv[i], error)) {
      if (entry.is_regular_file() && entry.file_size() < 4096) seeds.push_back(read_file(entry.path()));
    }
  }
  if (seeds.empty()) return 2;
  std::mt19937 random(20261215);
  std::vector<Case> cases;
  const std::size_t count = std::stoul(argv[2]);
  for (std::size_t i = 0; cases.size() < count && i < count * 4; ++i) {
    std::string text = i < seeds.size() ? seeds[i] : mutate(seeds[random() % seeds.size()], random);
    // Node reads the addresses as JavaScript strings, so only valid UTF-8 can be compared.
    if (elvast::to_valid_utf8(text) != text) continue;
    cases.push_back(split_case(text));
  }

  const fs::path input = fs::temp_directory_path() / ("elvast-url-node-" + std::to_string(::getpid()) + ".json");
  Json list = Json::array();
  for (const auto& test : cases) list.push_back({test.input, test.base ? Json(*test.base) : Json(nullptr)});
  std::ofstream(input) << elvast::write_json(list).value();
  const std::string command = "node " + std::string(argv[1]) + " " + input.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char chunk[65536];
  while (pipe && !std::feof(pipe)) output.append(chunk, std::fread(chunk, 1, sizeof chunk, pipe));
  if (!pipe || ::pclose(pipe) != 0) {
    std::cerr << "node did not run\n";
    return 2;
  }
  fs::remove(input);
  auto answers = elvast::read_json(output, 8);
  if (!answers || !answers->is_array() || answers->size() != cases.size()) {
    std::cerr << "node's answer is not a list of " << cases.size() << " results\n";
    return 2;
  }
  std::size_t differences = 0;
  std::size_t departures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Parsed parsed = parse_case(cases[i]);
    const Json ours = parts_of(parsed.url);
    if (ours == (*answers)[i]) continue;
    if (node_departs_from_standard(cases[i], parsed, ours, (*answers)[i])) {
      ++departures;
      continue;
    }
    ++differences;
    std::cout << "input " << Json(cases[i].input).dump() << " base "
              << (cases[i].base ? Json(*cases[i].base).dump() : "(none)") << "\n  ours: " << ours.dump()
              << "\n  node: " << (*answers)[i].dump() << "\n";
  }
  std::cout << cases.size() << " addresses compared with Node: " << differences << " differ, " << departures
            << " where Node departs from the standard\n";
  return differences == 0 ? 0 : 1;
}
