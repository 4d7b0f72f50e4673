#include "launcher/flow/globaloverride/global_override_view.h"

#include <cstdint>

#include "basic/settings.h"

namespace GOverride {

void GlobalOverrideView::OnSuccess() {
  constexpr int64_t kSecondsPerDay = 86400;
  // The variables are ints, held to that range whatever a file put into them. Added in 64
  // bits: an interval of more than 24855 days does not fit an int.
  const int64_t transition = Settings::sysLvTransition.GetInt32();
  const int64_t nextOffer = int64_t{Settings::sysLvSkipDate.GetInt32()} +
                            Settings::sysLvInterval.GetInt32() * kSecondsPerDay;
  Call(L"GlobalOverride.OnSuccess", {DecimalText(transition), DecimalText(nextOffer)});
}

}  // namespace GOverride
