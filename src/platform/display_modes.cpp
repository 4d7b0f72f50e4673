#include "platform/display_modes.h"

#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/gui.h"

namespace Platform {

namespace {

IDisplayModes* g_current = nullptr;

// A size no real mode exceeds; it keeps every product of width and height within range.
constexpr int kMaxSide = 65535;

void Add(std::vector<DisplayModeSize>* modes, long width, long height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
  modes->push_back({static_cast<int>(width), static_cast<int>(height)});
}

// GDK's X11 backend is built on XRandR, so its library is in the process whenever GDK is;
// looking the few calls up there spares the program a link of its own.
struct RandR {
  decltype(&XRRQueryExtension) queryExtension = nullptr;
  decltype(&XRRGetScreenResources) getScreenResources = nullptr;
  decltype(&XRRFreeScreenResources) freeScreenResources = nullptr;
  decltype(&XRRGetOutputInfo) getOutputInfo = nullptr;
  decltype(&XRRFreeOutputInfo) freeOutputInfo = nullptr;

  bool Load() {
    queryExtension =
        reinterpret_cast<decltype(queryExtension)>(dlsym(RTLD_DEFAULT, "XRRQueryExtension"));
    getScreenResources = reinterpret_cast<decltype(getScreenResources)>(
        dlsym(RTLD_DEFAULT, "XRRGetScreenResources"));
    freeScreenResources = reinterpret_cast<decltype(freeScreenResources)>(
        dlsym(RTLD_DEFAULT, "XRRFreeScreenResources"));
    getOutputInfo =
        reinterpret_cast<decltype(getOutputInfo)>(dlsym(RTLD_DEFAULT, "XRRGetOutputInfo"));
    freeOutputInfo =
        reinterpret_cast<decltype(freeOutputInfo)>(dlsym(RTLD_DEFAULT, "XRRFreeOutputInfo"));
    return queryExtension && getScreenResources && freeScreenResources && getOutputInfo &&
           freeOutputInfo;
  }
};

const XRRModeInfo* FindMode(const XRRScreenResources* resources, RRMode id) {
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].id == id) return &resources->modes[i];
  }
  return nullptr;
}

// False when XRandR cannot be asked (the caller then falls back to the monitors).
bool ListRandRModes(GdkDisplay* display, std::vector<DisplayModeSize>* modes) {
  static RandR randr;
  static const bool loaded = randr.Load();
  if (!loaded) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int eventBase = 0;
  int errorBase = 0;
  if (!xdisplay || !randr.queryExtension(xdisplay, &eventBase, &errorBase)) return false;

  // A failing request must not reach GDK's error handler, which ends the process.
  gdk_x11_display_error_trap_push(display);
  XRRScreenResources* resources = randr.getScreenResources(xdisplay, DefaultRootWindow(xdisplay));
  if (resources) {
    for (int i = 0; i < resources->noutput; ++i) {
      XRROutputInfo* output = randr.getOutputInfo(xdisplay, resources, resources->outputs[i]);
      if (!output) continue;
      if (output->connection == RR_Connected) {
        for (int m = 0; m < output->nmode; ++m) {
          if (const XRRModeInfo* mode = FindMode(resources, output->modes[m]))
            Add(modes, mode->width, mode->height);
        }
      }
      randr.freeOutputInfo(output);
    }
    randr.freeScreenResources(resources);
  }
  bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (failed) modes->clear();
  return resources && !failed;
}

void ListMonitorSizes(GdkDisplay* display, std::vector<DisplayModeSize>* modes) {
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The geometry is in scaled pixels; the mode is in device pixels.
    long scale = gdk_monitor_get_scale_factor(monitor);
    Add(modes, area.width * scale, area.height * scale);
  }
}

}  // namespace

std::vector<DisplayModeSize> GdkDisplayModes::List() {
  std::vector<DisplayModeSize> modes;
  if (!InitGui()) return modes;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return modes;
  if (GDK_IS_X11_DISPLAY(display) && ListRandRModes(display, &modes) && !modes.empty())
    return modes;
  ListMonitorSizes(display, &modes);
  return modes;
}

IDisplayModes& CurrentDisplayModes() {
  static GdkDisplayModes gdkModes;
  return g_current ? *g_current : gdkModes;
}

IDisplayModes* SetCurrentDisplayModes(IDisplayModes* modes) {
  IDisplayModes* previous = g_current;
  g_current = modes;
  return previous;
}

}  // namespace Platform
