/*
 * Gathers from App the settings for starting the web engine, with test hosts only when a fixture
 * is set.
 */
#include "app/web_view_start.h"

#include "app/app.h"
#include "app/app_info.h"
#include "core/url.h"

namespace elvast {

WebViewStart web_view_start_of(const App& app) {
  WebViewStart start;
  start.profile_folder = app.webview_data_folder.value_or(app.data_folder / "webview");
  if (app.fixture) start.debug_port = app.fixture->debug_port;
  start.trusted_certificate = app.fixture_certificate;
  if (app.fixture) {
    if (auto site = parse_url(website_address(app))) start.trusted_hosts.push_back(site->hostname());
    // Cuts "host:port" down to the host; without a colon find gives npos and the whole string
    // stays.
    if (app.fixture->gateway) start.trusted_hosts.push_back(app.fixture->gateway->substr(0, app.fixture->gateway->find(':')));
  }
  start.test_mode = app.fixture.has_value();
  return start;
}

}  // namespace elvast
