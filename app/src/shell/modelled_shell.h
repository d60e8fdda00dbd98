#pragma once
// The part of the window shell that is the same on every engine, answered
// from the shell model: the run loop's queue and exit, labels and the views
// of each window, window handlers, schemes, the command gate, events to
// listening pages and the menu. An engine derives from it and builds only
// what shows a window or a view.
#include "shell/shell_model.h"
#include "shell/window_shell.h"

namespace elvast::shell {

class ModelledShell : public WindowShell {
 public:
  // The shell's own window commands act through the engine's window controls.
  explicit ModelledShell(SchemeAddress address);

  void post(std::function<void()> task) final;
  void exit(int code) final;
  void set_run_event_handler(RunEventHandler handler) final;

  bool has_window(const std::string& label) const final;
  std::vector<std::string> window_labels() const final;
  void set_window_event_handler(const std::string& label, WindowEventHandler handler) final;

  // A window's geometry as its engine recorded it in the model.
  Result<double> scale_factor(const std::string& label) const final;
  Result<PhysicalPosition> inner_position(const std::string& label) const final;
  Result<PhysicalPosition> outer_position(const std::string& label) const final;
  Result<PhysicalSize> inner_size(const std::string& label) const final;
  Result<PhysicalSize> outer_size(const std::string& label) const final;
  Result<bool> is_visible(const std::string& label) const final;
  Result<bool> is_focused(const std::string& label) const final;
  Result<bool> is_minimized(const std::string& label) const final;
  Result<bool> is_maximized(const std::string& label) const final;

  bool has_webview(const std::string& label) const final;
  std::vector<std::string> webview_labels() const final;
  std::vector<std::string> webview_labels_of(const std::string& window_label) const final;
  std::optional<std::string> window_of_webview(const std::string& label) const final;
  Result<std::string> webview_url(const std::string& label) const final;

  // Events reach a page only while it listens to them.
  Status emit(const std::string& label, const std::string& event, const Json& payload) override;
  void emit_to_all(const std::string& event, const Json& payload) override;

  void register_scheme(const std::string& scheme, SchemeHandler handler) final;
  void set_command_handler(CommandAccessCheck check, CommandHandler handler) final;
  Status set_app_menu(std::vector<MenuItem> menu) final;
  void set_menu_handler(MenuHandler handler) final;

  SchemeAddress scheme_address() const final { return model_.address(); }

 protected:
  // Runs `script` in the page of `label` for its event listeners; nothing
  // comes back.
  virtual void send_to_page(const std::string& label, const std::string& script) = 0;
  // Where every geometry getter reads; an engine may refuse a window here.
  virtual Result<WindowGeometry> window_geometry(const std::string& label) const { return model_.geometry(label); }
  // Shows the menu the program set (engines without a menu keep it only).
  virtual Status show_menu(const std::vector<MenuItem>&) { return {}; }

  ShellModel model_;
};

// The script that hands an event to the listeners of a page's bridge.
std::string deliver_event_script(std::string_view event, const Json& payload);

}  // namespace elvast::shell
