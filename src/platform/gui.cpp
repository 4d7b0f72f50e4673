/*
 * Runs GTK start-up once, leaving the process locale alone, and caches whether it succeeded.
 */
#include "platform/gui.h"

#include <gtk/gtk.h>

namespace Platform {

bool InitGui() {
  static const bool ready = [] {
    gtk_disable_setlocale();
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

}  // namespace Platform
