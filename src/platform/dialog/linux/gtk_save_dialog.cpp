/*
 * Runs GTK's save chooser on the default main context for a caller on another thread. show() puts
 * a job with a promise on its own stack, passes its address to that context and waits on the
 * future, while run_chooser() builds the dialog, runs it and returns the choice that fulfils the
 * promise. A main loop busy elsewhere therefore holds up the caller too.
 */
#include "platform/dialog/linux/gtk_save_dialog.h"

#include <gtk/gtk.h>

#include <future>

namespace pallacor::platform::dialog {
namespace {

Expected<SaveChoice> run_chooser(const SaveDialogRequest& request) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_current_name(fc, request.file_name.c_str());
  if (request.start_folder) gtk_file_chooser_set_current_folder(fc, request.start_folder->c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& ext : request.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  gtk_file_chooser_add_filter(fc, filter);  // takes the filter

  SaveChoice choice;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // Null when the chosen place has no local file name; the URI is asked for then. With neither,
    // the choice stays cancelled.
    if (gchar* path = gtk_file_chooser_get_filename(fc)) {
      choice = {SaveChoice::Kind::path, path};
      g_free(path);
    } else if (gchar* uri = gtk_file_chooser_get_uri(fc)) {
      choice = {SaveChoice::Kind::url, uri};
      g_free(uri);
    }
  }
  g_object_unref(chooser);
  return choice;
}

class GtkSaveDialog final : public SaveDialog {
 public:
  Expected<SaveChoice> show(const SaveDialogRequest& request) override {
    if (gdk_display_get_default() == nullptr) return unexpected("no display");
    struct Job {
      const SaveDialogRequest* request;
      std::promise<Expected<SaveChoice>> done;
    } job{&request, {}};
    // get() below does not return before the answer is set, so the job and the request it points
    // to outlive the chooser.
    auto answer = job.done.get_future();
    // GTK objects live on the main loop's thread only; the caller (a
    // blocking-pool thread) waits for the user there.
    g_main_context_invoke(
        nullptr,
        +[](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->done.set_value(run_chooser(*j->request));
          // Ends the source after one run, as the job is gone once show() returns.
          return G_SOURCE_REMOVE;
        },
        &job);
    return answer.get();
  }
};

}  // namespace

std::shared_ptr<SaveDialog> gtk_save_dialog() { return std::make_shared<GtkSaveDialog>(); }

}  // namespace pallacor::platform::dialog
