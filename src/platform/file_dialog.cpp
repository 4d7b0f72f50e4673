/*
 * Shows a GTK file chooser for one existing local file and hands its path back. CurrentFileDialog
 * returns the static GTK dialog unless SetCurrentFileDialog has installed another, which stays in
 * use until it is replaced or reset with null.
 */
#include "platform/file_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/gui.h"

namespace Platform {

namespace {

// Installed replacement, not owned here; null means the static GtkFileDialog is used.
IFileDialog* g_current = nullptr;

}  // namespace

bool GtkFileDialog::OpenFile(void* owner, const OpenFileRequest& request, std::string* path) {
  // Without a display the request's title goes to standard error and the answer is false, as for a
  // cancel.
  if (!InitGui()) {
    std::fprintf(stderr, "%s: no display to choose a file on\n", request.title.c_str());
    return false;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), owner ? GTK_WINDOW(owner) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (!request.filterPattern.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes the floating reference
    gtk_file_filter_set_name(filter, request.filterName.c_str());
    gtk_file_filter_add_pattern(filter, request.filterPattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  bool chosen = false;
  // Only an accepted dialog that yields a filename counts; any other response, closing the window
  // included, leaves `path` untouched.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(chooser)) {
      *path = name;
      g_free(name);
      chosen = true;
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

IFileDialog& CurrentFileDialog() {
  static GtkFileDialog gtkDialog;
  return g_current ? *g_current : gtkDialog;
}

IFileDialog* SetCurrentFileDialog(IFileDialog* dialog) {
  IFileDialog* previous = g_current;
  g_current = dialog;
  return previous;
}

}  // namespace Platform
