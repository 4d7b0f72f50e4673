#include "launcher/flow/quickcheck/fast_check_view.h"

#include <new>

Strong<IFastCheckView> CreateFastCheckView(IMainWindow* window) {
  return Strong<IFastCheckView>(new (std::nothrow) FastCheckView(window));
}
