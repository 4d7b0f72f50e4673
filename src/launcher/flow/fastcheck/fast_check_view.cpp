/*
 * Makes the quick check's page side over the given main window.
 */
#include "launcher/flow/fastcheck/fast_check_view.h"

Strong<IFastCheckView> CreateFastCheckView(IMainWindow* window) {
  return NewOrNull<FastCheckView>(window);
}
