#pragma once
// Every setting of the program, each declared here once with its name, kind, default and the
// file that keeps it, and read and written by kind through the object of that name:
//
//   if (Settings::logEnabled.Get()) ...
//   Settings::prepatchReady.Set(version);
//
// Each object registers its variable at static initialisation (settings.cpp keeps this
// header in every program that links the library, read or not), so the configuration files,
// the server's override document and the registry's name lookups find every name. Settings
// that only the game reads (graphics and effects) are carried and saved here and read nowhere.
// User-interface thread only, like the registry.

#include <cstdint>

#include "basic/global_var.h"
#include "nstl/string.h"

namespace Settings {

// What every kind shares: the one registered variable, declared with its default and file.
class Setting {
 public:
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;
  // For a record that hands the variable on (AppParams).
  GlobalVar* Var() { return &var_; }

 protected:
  template <class Default>
  Setting(const char* name, Default value, StorageId storage) : var_(name, value, storage) {}
  const GlobalValue& Value() const { return var_.Value(); }

  GlobalVar var_;
};

// A setting read as true or false: a number above 1e-8 in size.
class Flag : public Setting {
 public:
  Flag(const char* name, bool value, StorageId storage) : Setting(name, value, storage) {}
  bool Get() const { return Value().AsBool(); }
  void Set(bool value) { var_.SetBool(value); }
};

// A whole number, truncated toward zero. A file may hold any number: Get gives it in 64 bits,
// GetInt32 held to the int range for readers that keep an int.
class Integer : public Setting {
 public:
  Integer(const char* name, int value, StorageId storage) : Setting(name, value, storage) {}
  int64_t Get() const { return Value().AsInt64(); }
  int32_t GetInt32() const {
    const int64_t value = Get();
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
  }
  void Set(int value) { var_.SetInt(value); }
};

// Any number, as a double.
class Number : public Setting {
 public:
  Number(const char* name, double value, StorageId storage) : Setting(name, value, storage) {}
  double Get() const { return Value().AsDouble(); }
  void Set(double value) { var_.SetDouble(value); }
};

// A text; the narrow form is in the ANSI code page.
class Text : public Setting {
 public:
  Text(const char* name, const char* value, StorageId storage) : Setting(name, value, storage) {}
  Text(const char* name, const wchar_t* value, StorageId storage) : Setting(name, value, storage) {}
  nstl::string Get() const { return Value().GetString(); }
  nstl::wstring GetWide() const { return Value().GetWString(); }
  void Set(const nstl::string& value) { var_.SetString(value); }
  void Set(const nstl::wstring& value) { var_.SetWString(value); }
};

// The update server ("Profiles/Launcher.cfg").
inline Text hostIP("hostIP", "127.0.0.1", LauncherStorageId());
inline Text hostPath("hostPath", "/patch/", LauncherStorageId());
inline Integer hostPort("hostPort", 9326, LauncherStorageId());
inline Text hostType("hostType", "http", LauncherStorageId());
inline Number hostTimeout("hostTimeout", 30000.0, LauncherStorageId());
inline Text chnSrvlistUrl("chnSrvlistUrl", "", LauncherStorageId());

// The player's settings ("Personal/Global.cfg").
inline Flag useCrashReport("use_crash_report", true, GlobalStorageId());
inline Flag useLudovaneStart("use_ludovane_start", false, GlobalStorageId());
inline Text launcherLogin("launcherLogin", L"", GlobalStorageId());
inline Text screenshotDir("screenshot_dir", L"../Personal/Screenshots/", GlobalStorageId());
inline Flag fullVersionConfirmed("full_version_confirmed", false, GlobalStorageId());
inline Text localization("localization", L"", GlobalStorageId());
inline Flag gfxFullScreen("gfxFullScreen", false, GlobalStorageId());
inline Text gfxResolution("gfxResolution", L"1280x1024", GlobalStorageId());
inline Flag useMoveByClick("use_move_by_click", true, GlobalStorageId());
inline Flag muteAll("muteAll", false, GlobalStorageId());
inline Flag gfxAutoDetect("gfxAutoDetect", true, GlobalStorageId());
inline Integer gfxSystemSpec("gfxSystemSpec", 0, GlobalStorageId());
inline Flag gfxSystemSpecPartial("gfxSystemSpecPartial", false, GlobalStorageId());
inline Integer launcherPatchSaveSize("launcherPatchSaveSize", 1000, GlobalStorageId());
inline Flag fullUpdates("full_updates", false, GlobalStorageId());
inline Flag downloadOnlyRequestedPacks("download_only_requested_packs", false, GlobalStorageId());
inline Flag prepatchDownload("prepatch_download", false, GlobalStorageId());
inline Flag downloadFullBackground("download_full_background", false, GlobalStorageId());
// Download limits while the game's window is in front and while the game runs.
inline Number prepatchLimitActive("prepatch_limit_active", 20.0f, GlobalStorageId());
inline Number prepatchLimitRun("prepatch_limit_run", 100.0f, GlobalStorageId());
inline Flag gfxObjectsUseShadows("gfx_objects_use_shadows", true, GlobalStorageId());
inline Integer gfxShadowQuality("gfx_shadow_quality", 3, GlobalStorageId());
inline Flag useAreaEffect("use_area_effect", true, GlobalStorageId());
inline Flag usePostEffect("use_post_effect", true, GlobalStorageId());
inline Flag showGrass("show_grass", true, GlobalStorageId());
inline Integer gfxAntialias("gfx_antialias", 0, GlobalStorageId());
inline Integer gfxSimpleAstral("gfx_simple_astral", 4, GlobalStorageId());
inline Integer gfxTextureMip("gfx_texture_mip", 0, GlobalStorageId());
inline Integer overrideHashAddler("override_hash_addler", 0x7FFFFFFF, GlobalStorageId());
inline Text softHashAddler("soft_hash_addler", "", GlobalStorageId());
inline Integer sysLvTransition("sys_lv_transition", 0, GlobalStorageId());
inline Integer sysLvInterval("sys_lv_interval", 0, GlobalStorageId());
inline Integer sysLvSkipDate("sys_lv_skip_date", 0, GlobalStorageId());
inline Text prepatchReady("prepatch_ready", "", GlobalStorageId());

// Process-wide switches that are never saved.
inline Integer ludovaneProjectId("ludovane_project_id", 0, NoStorageId());
inline Flag ludovaneProjectIdAutoDetect("ludovane_project_id_auto_detect", true, NoStorageId());
inline Flag fakeLudovane("fakeLudovane", false, NoStorageId());
inline Flag logEnabled("logEnabled", false, NoStorageId());
inline Integer uploadLimit("uploadLimit", 0x100000, NoStorageId());
// Local service discovery, UPnP and NAT-PMP for the torrents; false for closed networks.
inline Flag torrentLocalDiscovery("torrentLocalDiscovery", true, NoStorageId());

}  // namespace Settings
