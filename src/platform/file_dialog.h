#pragma once
// The modal dialog in which the player picks one existing file. The window argument is the
// owner (a GtkWindow*) or null.

#include <string>

namespace Platform {

struct OpenFileRequest {
  std::string title;          // UTF-8
  std::string filterName;     // the one filter's name as the dialog shows it
  std::string filterPattern;  // the file names it offers ('*' and '?' as wildcards)
};

class IFileDialog {
 public:
  virtual ~IFileDialog() = default;
  // Shows the dialog and waits for the player. True with the chosen file's absolute path
  // (UTF-8) in `path`; false when the player cancelled (or no dialog can be shown).
  virtual bool OpenFile(void* owner, const OpenFileRequest& request, std::string* path) = 0;
};

// A GTK file chooser for existing local files. Without a display nothing can be chosen: the
// answer is false, as for a cancelled dialog.
class GtkFileDialog final : public IFileDialog {
 public:
  bool OpenFile(void* owner, const OpenFileRequest& request, std::string* path) override;
};

// The process's file dialog: a GtkFileDialog unless a test set another.
IFileDialog& CurrentFileDialog();
// Null restores the GTK dialog. Returns the previous dialog (null for the GTK one).
IFileDialog* SetCurrentFileDialog(IFileDialog* dialog);

}  // namespace Platform
