#pragma once
// The display modes the screen offers, for the settings page's resolution list. The flow
// filters, orders and numbers them; this layer only asks the display.

#include <utility>
#include <vector>

namespace Platform {

struct DisplayModeSize {
  int width = 0;
  int height = 0;
};

class IDisplayModes {
 public:
  virtual ~IDisplayModes() = default;
  // Every mode once or more (refresh rates may repeat a size), in no particular order. Empty
  // when there is no display.
  virtual std::vector<DisplayModeSize> List() = 0;
};

// XRandR through GDK's X11 backend: the modes of every connected output. Other backends, or
// an X server without XRandR, give the monitors' current sizes.
class GdkDisplayModes final : public IDisplayModes {
 public:
  std::vector<DisplayModeSize> List() override;
};

// A fixed list, for tests.
class FakeDisplayModes final : public IDisplayModes {
 public:
  explicit FakeDisplayModes(std::vector<DisplayModeSize> modes = {}) : modes_(std::move(modes)) {}
  std::vector<DisplayModeSize> List() override {
    ++queries_;
    return modes_;
  }
  int Queries() const { return queries_; }

 private:
  std::vector<DisplayModeSize> modes_;
  int queries_ = 0;
};

// The process's source: a GdkDisplayModes unless a test set another.
IDisplayModes& CurrentDisplayModes();
// Null restores the GDK source. Returns the previous source (null for the GDK one).
IDisplayModes* SetCurrentDisplayModes(IDisplayModes* modes);

}  // namespace Platform
