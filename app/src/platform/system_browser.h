#pragma once
// Opening an address in the person's default web browser, outside this
// program (the desktop's own opener, xdg-open).
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace elvast {

// Hands the address to the desktop's opener and returns once it has
// started; a failure is a sentence. Only http and https addresses are opened.
std::expected<void, std::string> open_in_system_browser(std::string_view address);

// The opener as callers hold it, so tests can stand in for the browser.
using BrowserOpener = std::function<std::expected<void, std::string>(std::string_view address)>;

}  // namespace elvast
