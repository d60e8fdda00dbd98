#include "shell/modelled_shell.h"

#include <fmt/format.h>

namespace elvast::shell {

namespace {
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

std::string deliver_event_script(std::string_view event, const Json& payload) {
  return fmt::format("globalThis.__elvastDeliver?.({}, {})", json_text(Json(event)), json_text(payload));
}

ModelledShell::ModelledShell(SchemeAddress address) : model_(address) {
  model_.gate().set_window_actions({.start_dragging = [this](const std::string& window) { return start_dragging(window); },
                                    .toggle_maximize = [this](const std::string& window) -> Status {
                                      auto maximized = is_maximized(window);
                                      if (!maximized) return std::unexpected(maximized.error());
                                      return set_window_maximized(window, !*maximized);
                                    }});
}

void ModelledShell::post(std::function<void()> task) { model_.loop().post(std::move(task)); }

void ModelledShell::exit(int code) {
  model_.loop().post([this, code] { model_.loop().request_exit(code); });
}

void ModelledShell::set_run_event_handler(RunEventHandler handler) {
  model_.loop().set_run_event_handler(std::move(handler));
}

bool ModelledShell::has_window(const std::string& label) const { return model_.has_window(label); }
std::vector<std::string> ModelledShell::window_labels() const { return model_.window_labels(); }
void ModelledShell::set_window_event_handler(const std::string& label, WindowEventHandler handler) {
  model_.set_window_handler(label, std::move(handler));
}

namespace {
template <typename Field>
auto read_field(const Result<WindowGeometry>& geometry, Field field) -> Result<decltype(field(*geometry))> {
  if (!geometry) return std::unexpected(geometry.error());
  return field(*geometry);
}
}  // namespace

Result<double> ModelledShell::scale_factor(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) { return g.scale; });
}
Result<PhysicalPosition> ModelledShell::inner_position(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) {
    return PhysicalPosition{g.position.x + g.inner_offset.x, g.position.y + g.inner_offset.y};
  });
}
Result<PhysicalPosition> ModelledShell::outer_position(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) { return g.position; });
}
Result<PhysicalSize> ModelledShell::inner_size(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) { return g.size; });
}
Result<PhysicalSize> ModelledShell::outer_size(const std::string& label) const { return inner_size(label); }
Result<bool> ModelledShell::is_visible(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) { return g.visible; });
}
Result<bool> ModelledShell::is_focused(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) { return g.focused; });
}
Result<bool> ModelledShell::is_minimized(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) { return g.minimized; });
}
Result<bool> ModelledShell::is_maximized(const std::string& label) const {
  return read_field(window_geometry(label), [](const WindowGeometry& g) { return g.maximized; });
}

bool ModelledShell::has_webview(const std::string& label) const { return model_.has_view(label); }
std::vector<std::string> ModelledShell::webview_labels() const { return model_.view_labels(); }
std::vector<std::string> ModelledShell::webview_labels_of(const std::string& window_label) const {
  return model_.views_of(window_label);
}
std::optional<std::string> ModelledShell::window_of_webview(const std::string& label) const {
  return model_.window_of(label);
}
Result<std::string> ModelledShell::webview_url(const std::string& label) const { return model_.view_url(label); }

Status ModelledShell::emit(const std::string& label, const std::string& event, const Json& payload) {
  if (!model_.has_view(label)) return std::unexpected(webview_not_open_message(label));
  if (model_.listens(label, event)) send_to_page(label, deliver_event_script(event, payload));
  return {};
}

void ModelledShell::emit_to_all(const std::string& event, const Json& payload) {
  auto script = deliver_event_script(event, payload);
  for (const auto& label : model_.listeners_of(event)) send_to_page(label, script);
}

void ModelledShell::register_scheme(const std::string& scheme, SchemeHandler handler) {
  model_.register_scheme(scheme, std::move(handler));
}

void ModelledShell::set_command_handler(CommandAccessCheck check, CommandHandler handler) {
  model_.set_command_handler(std::move(check), std::move(handler));
}

Status ModelledShell::set_app_menu(std::vector<MenuItem> menu) {
  model_.set_menu(menu);
  return show_menu(menu);
}

void ModelledShell::set_menu_handler(MenuHandler handler) { model_.set_menu_handler(std::move(handler)); }

}  // namespace elvast::shell
