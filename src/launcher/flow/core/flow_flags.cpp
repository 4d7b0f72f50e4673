#include "launcher/flow/core/flow_flags.h"

#include <climits>

namespace {

Strong<FlowFlags>& CurrentRecord() {
  static Strong<FlowFlags> current;
  return current;
}

}  // namespace

Strong<FlowFlags> FlowFlags::Start() {
  CurrentRecord() = new FlowFlags;
  return CurrentRecord();
}

FlowFlags* FlowFlags::Current() {
  if (!CurrentRecord()) CurrentRecord() = new FlowFlags;
  return CurrentRecord().Get();
}

uint8_t* GetSettingsModeFlag() { return &FlowFlags::Current()->settingsMode; }
uint8_t* GetManualApplyFlags() { return &FlowFlags::Current()->manualApply; }
uint8_t* GetRequestedPacksFlag() { return &FlowFlags::Current()->requestedPacks; }
uint8_t* GetMinimumCheckFlag() { return &FlowFlags::Current()->minimumCheck; }
float* GetRequestedChannel() { return &FlowFlags::Current()->requestedChannel; }
uint8_t* GetFutureUpdateFlag() { return &FlowFlags::Current()->futureUpdate; }
uint8_t* GetFuturePatchKnownFlag() { return &FlowFlags::Current()->futurePatchKnown; }
uint8_t* GetFullDownloadFlag() { return &FlowFlags::Current()->fullDownload; }
nstl::string* GetPrepatchVersionString() { return &FlowFlags::Current()->prepatchVersion; }
nstl::string* GetCurrentVersionString() { return &FlowFlags::Current()->currentVersion; }
LocaleData* GetLocaleData() { return &FlowFlags::Current()->locale; }

namespace {

// A whole part: an optional sign and at least one digit, nothing else, within int's range.
bool ParsePart(const char* begin, const char* end, int* value) {
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return false;
  long long number = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + (*p - '0');
    if (number > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) number = -number;
  if (number > INT_MAX || number < INT_MIN) return false;
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

bool ParseVersion(const nstl::string& text, nstl::vector<int>* parts) {
  parts->clear();
  if (text.empty()) return true;
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  const char* start = begin;
  for (const char* p = begin; p <= end; ++p) {
    if (p != end && *p != '.') continue;
    int value = 0;
    if (!ParsePart(start, p, &value)) {
      parts->clear();
      return false;
    }
    parts->push_back(value);
    start = p + 1;
  }
  return true;
}

namespace {

// A version text's parts one after another, without a list: the chain search compares a
// number at every step of a chain that may be tens of thousands long.
class VersionParts {
 public:
  // A text that does not parse has no parts at all, as ParseVersion says.
  explicit VersionParts(const nstl::string& text)
      : at_(text.c_str()), end_(text.c_str() + text.size()) {
    int ignored = 0;
    for (const char* start = at_; start <= end_;) {
      const char* stop = start;
      while (stop < end_ && *stop != '.') ++stop;
      if (!ParsePart(start, stop, &ignored)) {
        at_ = end_;
        break;
      }
      start = stop + 1;
    }
    if (at_ == end_) done_ = true;
  }
  bool Done() const { return done_; }
  // The next part; 0 once every part has been read.
  int Next() {
    if (done_) return 0;
    const char* stop = at_;
    while (stop < end_ && *stop != '.') ++stop;
    int value = 0;
    ParsePart(at_, stop, &value);
    if (stop == end_) {
      done_ = true;
    } else {
      at_ = stop + 1;
    }
    return value;
  }

 private:
  const char* at_;
  const char* end_;
  bool done_ = false;
};

}  // namespace

int CompareVersions(const nstl::string& a, const nstl::string& b) {
  VersionParts left(a), right(b);
  while (!left.Done() || !right.Done()) {
    int x = left.Next();
    int y = right.Next();
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int CompareWithCurrentVersion(const nstl::string& a) {
  return CompareVersions(a, *GetCurrentVersionString());
}
