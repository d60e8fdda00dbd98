/*
 * Picks the main-site address: the fixture's website when set, otherwise the built-in one.
 */
#include "app/app_info.h"

#include "app/hosted_services.h"

namespace elvast {

std::string website_address(const App& app) {
  if (app.fixture && app.fixture->website) return *app.fixture->website;
  return std::string(kWebsiteAddress);
}

}  // namespace elvast
