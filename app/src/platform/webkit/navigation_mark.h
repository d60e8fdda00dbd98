#pragma once
// Which scheme request loads a view's page, as opposed to something the page
// asks for itself. The engine tells the scheme handler neither, so the view
// remembers the address of the navigation it let through, and the request
// for that address takes the mark. An answer to such a request that asks to
// be downloaded is saved rather than shown (webkit_pages.cpp).
//
// A navigation let through may still never load: the page may cancel leaving
// (beforeunload), or be stopped before its load begins. The mark then stands
// only once the view's load has begun, and goes when that load commits,
// finishes or fails: a later script request of the same address is the
// page's own and gets its answer. The end of an earlier load, which a new
// navigation cancels just before its own load begins, leaves the new mark.
#include <string>
#include <string_view>

namespace elvast::webkit {

class NavigationMark {
 public:
  // The view was let through to `url` (without its fragment).
  void let_through(std::string url);
  // The view's load began: the last navigation let through is under way.
  void load_started();
  // The view's load committed, finished or failed.
  void load_ended();
  // Whether a request for `url` loads the view's page; once only.
  bool take(std::string_view url);

 private:
  std::string url_;
  bool started_ = false;
};

}  // namespace elvast::webkit
