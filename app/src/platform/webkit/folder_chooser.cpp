#include "platform/webkit/folder_chooser.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/webkit/webkit_shell.h"

namespace elvast::webkit {
namespace {

// The open window of `label`, over which the picker stands (none: it stands alone).
GtkWindow* window_of_label(const WebKitShell& shell, const std::string& label) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item && !found; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (shell.label_of_window(GTK_WIDGET(window)) == label) found = window;
  }
  g_list_free(toplevels);
  return found;
}

void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<shell::FolderChoice> done(static_cast<shell::FolderChoice*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  (*done)(std::move(folder));
}

}  // namespace

shell::FolderChooser gtk_folder_chooser(WebKitShell& shell) {
  return [&shell](const std::string& window_label, shell::FolderChoice done) {
    // The toolkit is used only on its own thread.
    shell.post([&shell, window_label, done = std::move(done)]() mutable {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          "Open a folder", window_of_label(shell, window_label), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Open", "Cancel");
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      // Left without a folder, the toolkit opens on its recent files, where a
      // folder typed into the location and Return choose nothing and Open
      // stays disabled: the person's home is where a search for a folder starts.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
      g_signal_connect(chooser, "response", G_CALLBACK(answered), new shell::FolderChoice(std::move(done)));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  };
}

}  // namespace elvast::webkit
