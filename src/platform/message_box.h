#pragma once
// Modal message boxes. The flag and answer values are the system's message box values the
// callers were written for; the window argument is the owner (a GtkWindow*) or null.

#include <cstdint>

namespace Platform {

constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  // Shows `text` (UTF-8) under `caption` and waits for the user; returns kIdOk or kIdCancel
  // (kIdYes or kIdNo for kMbYesNo).
  virtual int Show(void* owner, const char* text, const char* caption, uint32_t flags) = 0;
};

// A GTK message dialog. Without a display it is a TextMessageBox, so start-up errors are still
// seen and the program ends as it would.
class GtkMessageBox final : public IMessageBox {
 public:
  int Show(void* owner, const char* text, const char* caption, uint32_t flags) override;
};

// For a program nobody watches (the launcher's picture-taking aid): "caption: text" on standard
// error, answered at once with kIdOk.
class TextMessageBox final : public IMessageBox {
 public:
  int Show(void* owner, const char* text, const char* caption, uint32_t flags) override;
};

// The process's message box: a GtkMessageBox unless a test set another.
IMessageBox& CurrentMessageBox();
// Null restores the GTK box. Returns the previous box (null for the GTK one).
IMessageBox* SetCurrentMessageBox(IMessageBox* box);

inline int ShowMessageBox(void* owner, const char* text, const char* caption, uint32_t flags) {
  return CurrentMessageBox().Show(owner, text, caption, flags);
}

}  // namespace Platform
