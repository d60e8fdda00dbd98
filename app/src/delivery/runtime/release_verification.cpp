/*
 * Proves a packaged release by having a headless browser run its checks, then judges what they
 * report. verify_release_in_browser settles on a browser, has the storage confirm the files,
 * copies the source branch and starts a server over both for run_browser to visit. The printed
 * document goes to read_results_document, which cuts out and decodes the JSON, and on to
 * verification_result, which decides the status. The scratch branch is made only after the browser
 * and the files are settled, and is removed once the server has stopped, before a server or
 * browser error is handed on.
 */
#include "delivery/runtime/release_verification.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/store_failures.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "delivery/runtime/release_server.h"
#include "platform/chromium/browser_launcher.h"

namespace elvast::delivery {
namespace {

// The error_code form makes an unreadable path count as absent instead of throwing; a folder is no
// match either.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Standard base64 where white space and '=' may stand anywhere and bits left
// over at the end are dropped.
std::optional<std::string> decode_results_base64(std::string_view text) {
  std::string bytes;
  // Characters add six bits each, and a byte leaves once eight are held. For "ab", 26 and 27 make
  // 1691 with 12 bits held; 1691 >> 4 gives 105, 'i', and the four bits left are dropped. Older
  // bits shifted off the top were already written out.
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') continue;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return bytes;
}

// Has the browser load the page and gives the document it then shows.
// Only the browser's requests to the server carry its access key.
std::expected<std::string, ApiError> run_browser(const VerificationInput& input, const VerificationBrowser& browser,
                                                 std::uint16_t port, const std::string& access_key) {
  PageVisit visit{browser.path,
                  input.profile_folder,
                  input.environment,
                  release_origin(port) + "/elvast/verify",
                  {{std::string(kReleaseKeyHeader), access_key}},
                  input.stop_requested,
                  input.clock};
  if (input.browsers) return input.browsers->print_page(visit);
  VerificationBrowsers own;  // ended with this verification
  return own.print_page(visit);
}

}  // namespace

std::optional<VerificationBrowser> find_verification_browser(const BrowserSearch& search) {
  // An empty name given by the caller still keeps the environment from being read, so a search can
  // rule the variable out.
  std::optional<std::string> named = search.named;
  if (!named) {
    if (const char* value = std::getenv("ELVAST_VERIFY_BROWSER")) named = value;
  }
  // A name that is no regular file is passed over without an error, and the fixed places are tried
  // next.
  if (named && !named->empty() && is_existing_file(*named)) return VerificationBrowser{*named, "browser"};
  for (const auto& [path, label] : search.fixed) {
    if (is_existing_file(path)) return VerificationBrowser{path, label};
  }
  if (search.chromium) {
    if (auto chromium = chromium::find_chromium()) return VerificationBrowser{*chromium, "Chromium"};
  }
  return std::nullopt;
}

std::expected<Json, ApiError> read_results_document(std::string_view output) {
  const std::string text = to_valid_utf8(output);
  const std::size_t id = text.find("id=\"elvast-results\"");
  if (id == std::string::npos) {
    return std::unexpected(
        api_error(502, "The browser did not reach the verification page (no results in the document)."));
  }
  const std::size_t open = text.find('>', id);
  if (open == std::string::npos) return std::unexpected(api_error(502, "The verification page is malformed."));
  const std::size_t close = text.find("</pre>", open + 1);
  if (close == std::string::npos) return std::unexpected(api_error(502, "The verification page is incomplete."));
  const std::string encoded = trim_unicode(std::string_view(text).substr(open + 1, close - open - 1));
  if (encoded.empty()) {
    return std::unexpected(api_error(502, "The checks did not finish inside the browser's time budget."));
  }
  auto bytes = decode_results_base64(encoded);
  if (!bytes) return std::unexpected(api_error(502, "The verification results could not be decoded."));
  // With exceptions off, bad JSON comes back as a discarded value that the next line can test.
  Json document = Json::parse(*bytes, nullptr, false);
  if (document.is_discarded()) return std::unexpected(api_error(502, "The verification results are not JSON."));
  return document;
}

// A missing member becomes null, and only a real boolean true passes: the text "yes" counts as
// failed.
Json check_from_result(const Json& entry) {
  if (!entry.is_object()) return Json{{"detail", nullptr}, {"name", nullptr}, {"passed", false}};
  const Json passed = entry.value("passed", Json());
  return Json{{"detail", entry.value("detail", Json())},
              {"name", entry.value("name", Json())},
              {"passed", passed.is_boolean() && passed.get<bool>()}};
}

Json verification_result(const Json& document, std::string_view browser, std::string_view artifact_id) {
  Json checks = Json::array();
  if (document.is_object() && document.contains("results") && document["results"].is_array()) {
    for (const Json& entry : document["results"]) checks.push_back(check_from_result(entry));
  }
  // No checks at all is a failure, so a missing or empty list can't pass by having nothing that
  // failed.
  bool passed = !checks.empty();
  for (const Json& check : checks) passed = passed && check["passed"].get<bool>();
  // All checks have been judged above, so a built-in one only needs to be present here; without
  // this, a page that left out checks-present would pass on the other two.
  for (std::string_view required : {"entry-loads", "checks-present", "no-page-errors"}) {
    bool present = false;
    for (const Json& check : checks) present = present || (check["name"].is_string() && check["name"] == required);
    passed = passed && present;
  }
  return Json{{"artifactId", artifact_id},
              {"browser", browser},
              {"checkedAt", now_timestamp()},
              {"checks", checks},
              {"status", passed ? "passed" : "failed"}};
}

std::expected<Json, ApiError> verify_release_in_browser(const VerificationInput& input) {
  const auto browser = input.browser ? input.browser : find_verification_browser();
  if (!browser) {
    return std::unexpected(
        api_error(503, "No browser for verification was found on this computer (Chromium, Google Chrome or Microsoft Edge)."));
  }
  // Asked before the copy, so altered files are refused with no scratch branch to clean up.
  TRY(input.release_storage->check_artifact_stored(input.files));
  const std::string scratch =
      TRY(input.app_data->copy_branch_for_release(input.source_branch_id, "verification", "scratch"));
  // TRY returns from this lambda alone, so a server that fails to start still leads to the removal
  // below instead of leaving the function early.
  auto output = [&]() -> std::expected<std::string, ApiError> {
    auto settings = std::make_shared<ReleaseServerSettings>(ReleaseServerSettings{
        "verify", "verification", input.files, scratch, input.release_storage, input.app_data, true, {}});
    auto server = TRY(start_release_server(settings));
    auto printed = run_browser(input, *browser, server->port(), settings->access_key);
    // Stopped before the scratch branch goes, so the server isn't left serving data that was
    // removed.
    server->stop();
    return printed;
  }();
  ignore_failure(input.app_data->remove_scratch_branch(scratch),
                 "the scratch data goes whatever happened; a refusal leaves it in place");
  const std::string printed = TRY(std::move(output));
  const Json document = TRY(read_results_document(printed));
  return verification_result(document, browser->label, input.release_storage->artifact_id(input.files));
}

}  // namespace elvast::delivery
