#include "launcher/flow/globaloverride/global_override_view.h"

#include <cstdint>

#include "basic/global_var.h"

namespace GOverride {

namespace {

// The variables are ints; a configuration file may still have put any number into them.
int64_t IntVariable(const char* name) {
  int64_t value = GlobalRegistrator::Instance().GetValueByName(name).AsInt64();
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return value;
}

}  // namespace

void GlobalOverrideView::OnSuccess() {
  constexpr int64_t kSecondsPerDay = 86400;
  // Added in 64 bits: an interval of more than 24855 days does not fit an int.
  int64_t nextOffer =
      IntVariable("sys_lv_skip_date") + IntVariable("sys_lv_interval") * kSecondsPerDay;
  Call(L"GlobalOverride.OnSuccess",
       {DecimalText(IntVariable("sys_lv_transition")), DecimalText(nextOffer)});
}

}  // namespace GOverride
