#pragma once
// Small facts the page commands and the steps hand to later steps, kept in one record. Each
// root of the flow starts a record at the values below and owns it, so a page that came anew
// starts the flow anew and nothing else ever resets them. The record stays current after its
// root has gone (a step may still be finishing) until the next one starts. Written and read on
// the user-interface thread only: the full check reads the minimum-check flag there and hands
// its worker a copy.

#include <cstdint>

#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

struct LocaleData {
  uint8_t flag = 0;
  nstl::string text;
};

class FlowFlags : public RefCounter {
 public:
  // A new record, current from now on.
  static Strong<FlowFlags> Start();
  // Never null: before the first Start, a record at the initial values.
  static FlowFlags* Current();

  uint8_t settingsMode = 0;       // the preferences load's argument (command 20)
  uint8_t manualApply = 0;        // 1 for a manual application, bit 2 for a full update's file
  uint8_t requestedPacks = 0;     // "download_only_requested_packs" as the settings step saw it
  uint8_t minimumCheck = 0;       // commands 500, 501 and 502
  float requestedChannel = 0.0f;  // the reserve of command 12
  uint8_t futureUpdate = 0;       // the game step asks for the coming update (command 31)
  uint8_t futurePatchKnown = 0;   // a probe found the coming update
  uint8_t fullDownload = 0;       // the game step downloads the full image (command 4001)
  nstl::string prepatchVersion;   // the coming update's version
  nstl::string currentVersion;    // the server's game version
  LocaleData locale;              // command 11

 protected:
  ~FlowFlags() override = default;
};

// The fields of the current record, by the names the steps know them by.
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
