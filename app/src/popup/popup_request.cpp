/*
 * Turns the JSON of a popup request into a new object built field by field, so members it does not
 * know are dropped. Required fields go through request_text and request_number, and TRY hands
 * their error straight back, so the first bad field in checking order decides the answer. Optional
 * fields take a default instead of failing.
 */
#include "popup/popup_request.h"

#include <array>
#include <cmath>

#include "core/try.h"

namespace elvast::popup {
namespace {

std::string needs(const std::string& key) { return "The popup request needs " + key + "."; }
std::string out_of_bounds(const std::string& key) { return "The popup request's " + key + " is out of bounds."; }

std::string text_or(const Json& object, const char* key, std::string fallback) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

std::expected<Json, std::string> numbers(const Json& request, const char* member, std::initializer_list<const char*> keys) {
  // A member that is missing or no object counts as an empty one, so the error names the first key
  // inside it: an anchor of 5 answers "The popup request needs x."
  const Json inner = request.contains(member) && request[member].is_object() ? request[member] : Json::object();
  Json checked = Json::object();
  for (const char* key : keys) checked[key] = TRY(request_number(inner, key));
  return checked;
}

}  // namespace

std::expected<std::string, std::string> request_text(const Json& object, const std::string& key, std::size_t most) {
  auto found = object.is_object() ? object.find(key) : object.end();
  if (!object.is_object() || found == object.end() || !found->is_string()) return std::unexpected(needs(key));
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty() || text.size() > most) return std::unexpected(out_of_bounds(key));
  return text;
}

std::expected<double, std::string> request_number(const Json& object, const std::string& key) {
  auto found = object.is_object() ? object.find(key) : object.end();
  if (!object.is_object() || found == object.end() || !found->is_number()) return std::unexpected(needs(key));
  const double value = found->get<double>();
  // NaN compares false with everything, so the range test alone would let it through. Exactly
  // 100,000 still passes.
  if (!std::isfinite(value) || std::abs(value) > kLargestCoordinate) return std::unexpected(out_of_bounds(key));
  return value;
}

std::expected<Json, std::string> checked_popup_request(const Json& request) {
  constexpr std::array<std::string_view, 4> kKinds = {"menu", "account", "launcher", "settings"};
  Json checked = Json::object();
  checked["nonce"] = TRY(request_text(request, "nonce", 64));
  const std::string kind = TRY(request_text(request, "kind", 16));
  // The length check above runs first: a kind of 20 bytes is answered as out of bounds, not as one
  // that is not offered.
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) {
    return std::unexpected(std::string("That popup kind is not offered."));
  }
  checked["kind"] = kind;
  checked["html"] = TRY(request_text(request, "html", 524'288));
  checked["id"] = TRY(request_text(request, "id", 40));
  checked["className"] = text_or(request, "className", "");
  checked["shade"] = text_or(request, "shade", "forest");
  // Anything but "right" ends as "left", so "center" is no error.
  checked["align"] = text_or(request, "align", "left") == "right" ? "right" : "left";
  checked["label"] = text_or(request, "label", "");
  checked["anchor"] = TRY(numbers(request, "anchor", {"x", "y", "width", "height"}));
  checked["viewport"] = TRY(numbers(request, "viewport", {"width", "height"}));
  return checked;
}

}  // namespace elvast::popup
