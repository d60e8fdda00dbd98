#include "app/app_info.h"

#include "app/hosted_services.h"

namespace elvast {

Json update_feed_info(const App& app) {
  const bool configured = app.update_feed.has_value();
  return Json{{"configured", configured}, {"fixture", configured && app.fixture_certificate.has_value()}};
}

std::string website_address(const App& app) {
  if (app.fixture && app.fixture->website) return *app.fixture->website;
  return std::string(kWebsiteAddress);
}

}  // namespace elvast
