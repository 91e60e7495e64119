#include "shell/gtk_save_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>

namespace pallacor::shell {
namespace {

using platform::dialog::SaveChoice;
using platform::dialog::SaveDialogRequest;

// One showing of the dialog, owned by the GTK thread from its start to the
// response.
struct Showing {
  SaveDialogRequest request;
  std::promise<Expected<SaveChoice>> done;
  GtkFileChooserNative* chooser = nullptr;
};

SaveChoice choice_of(GtkFileChooser* chooser) {
  // A local file comes as a path; a place the chooser can only name as a URI
  // (a remote location) comes as that URI for the caller to judge.
  if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
    SaveChoice c{SaveChoice::Kind::path, name};
    g_free(name);
    return c;
  }
  if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
    SaveChoice c{SaveChoice::Kind::url, uri};
    g_free(uri);
    return c;
  }
  return SaveChoice{};
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Showing> s(static_cast<Showing*>(data));
  SaveChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) choice = choice_of(GTK_FILE_CHOOSER(dialog));
  g_object_unref(s->chooser);
  s->done.set_value(std::move(choice));
}

gboolean start(gpointer data) {
  auto* s = static_cast<Showing*>(data);
  GtkWindow* parent = nullptr;
  if (GApplication* app = g_application_get_default(); app != nullptr && GTK_IS_APPLICATION(app))
    parent = gtk_application_get_active_window(GTK_APPLICATION(app));
  s->chooser = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(s->chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, s->request.filter_name.c_str());
  for (const auto& ext : s->request.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  if (s->request.start_folder) gtk_file_chooser_set_current_folder(chooser, s->request.start_folder->c_str());
  gtk_file_chooser_set_current_name(chooser, s->request.file_name.c_str());
  g_signal_connect(s->chooser, "response", G_CALLBACK(on_response), s);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(s->chooser));
  return G_SOURCE_REMOVE;
}

class GtkSaveDialog final : public platform::dialog::SaveDialog {
 public:
  Expected<SaveChoice> show(const SaveDialogRequest& request) override {
    // The answer arrives on the GTK thread; waiting for it there would
    // never end.
    if (g_main_context_is_owner(g_main_context_default()))
      return unexpected("the save dialog cannot wait on the GTK thread");
    auto* s = new Showing{request, {}, nullptr};
    auto answer = s->done.get_future();
    g_main_context_invoke(nullptr, start, s);
    return answer.get();
  }
};

}  // namespace

std::shared_ptr<platform::dialog::SaveDialog> make_gtk_save_dialog() { return std::make_shared<GtkSaveDialog>(); }

}  // namespace pallacor::shell
