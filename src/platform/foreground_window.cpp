#include "platform/foreground_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace Platform {

namespace {

// GDK's X11 backend brings Xlib into the process; looking the two calls up there spares the
// program a link of its own.
struct Xlib {
  decltype(&XGetWindowProperty) getWindowProperty = nullptr;
  decltype(&XFree) free = nullptr;

  bool Load() {
    getWindowProperty =
        reinterpret_cast<decltype(getWindowProperty)>(dlsym(RTLD_DEFAULT, "XGetWindowProperty"));
    free = reinterpret_cast<decltype(free)>(dlsym(RTLD_DEFAULT, "XFree"));
    return getWindowProperty && free;
  }
};

// The first 32-bit item of a property of type `type` on `window`; false when there is none.
bool ReadCardinal(const Xlib& xlib, Display* display, Window window, Atom property, Atom type,
                  unsigned long* value) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long items = 0;
  unsigned long bytesAfter = 0;
  unsigned char* data = nullptr;
  const int status = xlib.getWindowProperty(display, window, property, 0, 1, False, type,
                                            &actualType, &actualFormat, &items, &bytesAfter, &data);
  // Format-32 items come as longs, whatever the size of a long.
  const bool ok = status == Success && data && actualType == type && actualFormat == 32 && items;
  if (ok) *value = *reinterpret_cast<unsigned long*>(data);
  if (data) xlib.free(data);
  return ok;
}

}  // namespace

pid_t ForegroundWindowProcessId() {
  static Xlib xlib;
  static const bool loaded = xlib.Load();
  if (!loaded) return 0;
  // Only a display the program has opened already: this is asked from timers, never the first
  // thing to touch the desktop.
  GdkDisplayManager* manager = gdk_display_manager_get();
  GdkDisplay* display = manager ? gdk_display_manager_get_default_display(manager) : nullptr;
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  if (!xdisplay) return 0;

  // A window that goes away between the two reads must not reach GDK's error handler, which
  // ends the process.
  gdk_x11_display_error_trap_push(display);
  unsigned long active = 0;
  unsigned long pid = 0;
  const bool found =
      ReadCardinal(xlib, xdisplay, DefaultRootWindow(xdisplay),
                   gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW,
                   &active) &&
      active != None &&
      ReadCardinal(xlib, xdisplay, Window(active),
                   gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_PID"), XA_CARDINAL,
                   &pid);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!found || pid == 0 || pid > 0x7FFFFFFFul) return 0;
  return pid_t(pid);
}

}  // namespace Platform
