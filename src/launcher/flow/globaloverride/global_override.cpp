#include "launcher/flow/globaloverride/global_override.h"

#include <algorithm>
#include <boost/random/uniform_int_distribution.hpp>
#include <cmath>
#include <cstdio>

#include "basic/clock.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/params/app_params.h"
#include "nstl/diag.h"

namespace GOverride {

namespace {

std::vector<uint32_t> ParseSoftHashes(const nstl::string& text) {
  std::vector<uint32_t> hashes;
  for (const nstl::string& part : StrProc::Split(text, ";")) {
    if (part.empty()) continue;
    bool ok = false;
    uint32_t hash = StrProc::ParseUInt(part.c_str(), &ok);
    if (ok) hashes.push_back(hash);
  }
  return hashes;
}

}  // namespace

GlobalOverride::GlobalOverride(const uint8_t* data, size_t size)
    : GlobalOverride(data, size, static_cast<uint32_t>(Clock::NowMs())) {}

GlobalOverride::GlobalOverride(const uint8_t* data, size_t size, uint32_t seed)
    : generator_(seed), document_(ReadOverrideDocument(data, size)) {
  documentHash_ = Adler32(data, size);
  softHashes_ = ParseSoftHashes(Settings::softHashAddler.Get());
  // Looked up once per soft item; the text comes from a file the player may have edited.
  std::sort(softHashes_.begin(), softHashes_.end());
}

bool GlobalOverride::Apply() {
  if (document_.Empty()) return true;
  bool applied = false;
  for (const OverrideItem& item : document_.settings) {
    ApplyItem(item);
    applied = true;
  }

  draw_ = boost::random::uniform_int_distribution<int32_t>(0, 100)(generator_);

  // The hash is kept in an int variable: its bits, read back as unsigned.
  if (documentHash_ != static_cast<uint32_t>(Settings::overrideHashAddler.Get())) {
    Settings::overrideHashAddler.Set(static_cast<int>(documentHash_));
    for (const OverrideItem& item : document_.hardSettings) {
      ApplyItem(item);
      applied = true;
    }
  }

  nstl::string appliedSoft;
  char number[16];
  for (const OverrideItem& item : document_.softSettings) {
    uint32_t hash = SoftItemHash(item);
    if (!std::binary_search(softHashes_.begin(), softHashes_.end(), hash)) {
      ApplyItem(item);
      applied = true;
    }
    snprintf(number, sizeof(number), "%u;", hash);
    appliedSoft.append(number);
  }
  Settings::softHashAddler.Set(appliedSoft);

  if (!PersonalConfig().Save()) DIAG_WARN("can't save the personal configuration");
  return applied;
}

void GlobalOverride::ApplyItem(const OverrideItem& item) {
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  GlobalValue current = registry.GetValueByName(item.name);
  bool exists = current.GetType() != GlobalValue::kNone;
  // The document changes the player's settings only; the launcher's own configuration and
  // the process's variables are not the server's to change.
  if (exists && !registry.BelongsTo(item.name, GlobalStorageId())) {
    DIAG_WARNF("override of a variable outside the personal settings: %s", item.name.c_str());
    return;
  }
  nstl::string lines;
  for (const OverrideValue& value : item.values) {
    if (!exists) {
      // The configuration reader creates the variable; the last line wins.
      lines.append(item.name);
      lines.append(" = ");
      lines.append(value.value);
      lines.push_back('\n');
      continue;
    }
    if (current.GetType() != item.type || draw_ > value.maxPercent) continue;
    if (item.type == OverrideItem::kNumber) {
      bool ok = false;
      double number = StrProc::ParseDouble(value.value.c_str(), &ok);
      // The value meant for this draw is unusable: the setting stays as it is rather than
      // taking a value meant for other players.
      if (!ok || !std::isfinite(number)) {
        DIAG_WARNF("override value is not a number: %s", item.name.c_str());
        break;
      }
      registry.SetValueByName(item.name, GlobalValue(number));
    } else {
      registry.SetValueByName(item.name, GlobalValue(value.value));
    }
    break;
  }
  if (!lines.empty() && !PersonalConfig().LoadBuffer(lines.data(), lines.size())) {
    DIAG_WARNF("override lines not read: %s", item.name.c_str());
  }
}

}  // namespace GOverride
