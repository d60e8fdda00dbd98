#include "platform/webkit/navigation_mark.h"

#include <utility>

namespace elvast::webkit {

void NavigationMark::let_through(std::string url) {
  url_ = std::move(url);
  started_ = false;
}

void NavigationMark::load_started() { started_ = !url_.empty(); }

void NavigationMark::load_ended() {
  if (!started_) return;  // a navigation let through since, whose load is still to begin
  url_.clear();
  started_ = false;
}

bool NavigationMark::take(std::string_view url) {
  if (!started_ || url != url_) return false;
  url_.clear();
  started_ = false;
  return true;
}

}  // namespace elvast::webkit
