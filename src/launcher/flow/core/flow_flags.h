#pragma once
// Small facts the page commands and the steps hand to later steps. Each lives for the whole
// process and is reached through its accessor. Written and read on the user-interface thread
// only: the full check reads the minimum-check flag there and hands its worker a copy.

#include <cstdint>

#include "nstl/string.h"
#include "nstl/vector.h"

struct LocaleData {
  uint8_t flag = 0;
  nstl::string text;
};

uint8_t* GetSettingsModeFlag();
uint8_t* GetManualApplyFlags();
uint8_t* GetRequestedPacksFlag();
uint8_t* GetMinimumCheckFlag();
float* GetRequestedChannel();
uint8_t* GetFutureUpdateFlag();
uint8_t* GetFuturePatchKnownFlag();
uint8_t* GetFullDownloadFlag();
nstl::string* GetPrepatchVersionString();
nstl::string* GetCurrentVersionString();
LocaleData* GetLocaleData();

// Dotted version texts. ParseVersion splits at "." and reads each part as a decimal integer;
// a part that does not parse empties the list and answers false; an empty text is an empty
// list.
bool ParseVersion(const nstl::string& text, nstl::vector<int>* parts);
// -1, 0 or 1 as `a` is lower, equal or higher; missing parts count 0 (1.2 equals 1.2.0), and a
// text that does not parse counts as no parts at all.
int CompareVersions(const nstl::string& a, const nstl::string& b);
int CompareWithCurrentVersion(const nstl::string& a);
