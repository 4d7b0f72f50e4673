/*
 * Makes the quick-check page view for a window through NewOrNull.
 */
#include "launcher/flow/quickcheck/fast_check_view.h"

Strong<IFastCheckView> CreateFastCheckView(IMainWindow* window) {
  return NewOrNull<FastCheckView>(window);
}
