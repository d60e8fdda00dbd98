#include "app/web_view_start.h"

#include "app/app.h"

namespace elvast {

WebViewStart web_view_start_of(const App& app) {
  WebViewStart start;
  start.profile_folder = app.webview_data_folder.value_or(app.data_folder / "webview");
  if (app.fixture) start.debug_port = app.fixture->debug_port;
  start.trusted_certificate = app.fixture_certificate;
  start.test_mode = app.fixture.has_value();
  return start;
}

}  // namespace elvast
