/*
 * Maps message-box flags onto a GTK message dialog and its response onto the id constants,
 * printing to standard error when no display exists. The current box is a replaceable global, like
 * the other platform sources.
 */
#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/gui.h"

namespace Platform {

namespace {

IMessageBox* g_current = nullptr;

GtkMessageType TypeOf(uint32_t flags) {
  // The icon sits in bits 4 to 7: kMbYesNo | kMbIconQuestion (0x24) masks to 0x20, a question
  // dialog; any other icon value gives GTK_MESSAGE_OTHER.
  switch (flags & 0xF0) {
    case kMbIconError:
      return GTK_MESSAGE_ERROR;
    case kMbIconQuestion:
      return GTK_MESSAGE_QUESTION;
    case kMbIconWarning:
      return GTK_MESSAGE_WARNING;
    case kMbIconInformation:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

}  // namespace

int TextMessageBox::Show(void*, const char* text, const char* caption, uint32_t) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return kIdOk;
}

int GtkMessageBox::Show(void* owner, const char* text, const char* caption, uint32_t flags) {
  if (!InitGui()) return TextMessageBox().Show(owner, text, caption, flags);
  if (!text) text = "";
  if (!caption) caption = "";
  // Only the low four bits pick the buttons; any value but kMbOkCancel or kMbYesNo gives a single
  // OK button.
  bool okCancel = (flags & 0xF) == kMbOkCancel;
  bool yesNo = (flags & 0xF) == kMbYesNo;
  GtkButtonsType buttons =
      okCancel ? GTK_BUTTONS_OK_CANCEL : (yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK);
  GtkWidget* dialog = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL,
                                             TypeOf(flags), buttons, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), caption);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // An OK-only box has one answer however it is closed.
  if (yesNo) return response == GTK_RESPONSE_YES ? kIdYes : kIdNo;
  if (!okCancel) return kIdOk;
  return response == GTK_RESPONSE_OK ? kIdOk : kIdCancel;
}

IMessageBox& CurrentMessageBox() {
  static GtkMessageBox gtkBox;
  return g_current ? *g_current : gtkBox;
}

IMessageBox* SetCurrentMessageBox(IMessageBox* box) {
  IMessageBox* previous = g_current;
  g_current = box;
  return previous;
}

}  // namespace Platform
