// Every setting of the program, declared with its default and the file that keeps it. The
// objects only register themselves; the whole-archive link keeps this unit although nothing
// refers to it. Variables that only the game reads (graphics and effects) are carried and
// saved here and nowhere else.

#include "basic/global_var.h"

namespace {

// Update server ("Profiles/Launcher.cfg").
GlobalVar g_hostIP("hostIP", "127.0.0.1", LauncherStorageId());
// The update server's location is spread over four settings (address, path with leading and
// trailing slash, port and scheme), all kept in the launcher's storage.
GlobalVar g_hostPath("hostPath", "/patch/", LauncherStorageId());
GlobalVar g_hostPort("hostPort", 9326, LauncherStorageId());
GlobalVar g_hostType("hostType", "http", LauncherStorageId());
// Written as a double literal, unlike the integer port above; its unit is not stated here.
GlobalVar g_hostTimeout("hostTimeout", 30000.0, LauncherStorageId());
// Launcher settings use narrow string literals, while the player's text settings below use wide
// ones (L"...").
GlobalVar g_chnSrvlistUrl("chnSrvlistUrl", "", LauncherStorageId());

// The player's settings ("Personal/Global.cfg").
GlobalVar g_useCrashReport("use_crash_report", true, GlobalStorageId());
GlobalVar g_useLudovaneStart("use_ludovane_start", false, GlobalStorageId());
GlobalVar g_launcherLogin("launcherLogin", L"", GlobalStorageId());
// A relative default that ends in a separator, so a file name can be appended to it directly.
GlobalVar g_screenshotDir("screenshot_dir", L"../Personal/Screenshots/", GlobalStorageId());
GlobalVar g_fullVersionConfirmed("full_version_confirmed", false, GlobalStorageId());
GlobalVar g_localization("localization", L"", GlobalStorageId());
GlobalVar g_gfxFullScreen("gfxFullScreen", false, GlobalStorageId());
// The resolution is one wide text "<width>x<height>", not two numbers.
GlobalVar g_gfxResolution("gfxResolution", L"1280x1024", GlobalStorageId());
GlobalVar g_useMoveByClick("use_move_by_click", true, GlobalStorageId());
GlobalVar g_muteAll("muteAll", false, GlobalStorageId());
// Auto-detection starts on, with the system spec itself at 0.
GlobalVar g_gfxAutoDetect("gfxAutoDetect", true, GlobalStorageId());
GlobalVar g_gfxSystemSpec("gfxSystemSpec", 0, GlobalStorageId());
GlobalVar g_gfxSystemSpecPartial("gfxSystemSpecPartial", false, GlobalStorageId());
GlobalVar g_launcherPatchSaveSize("launcherPatchSaveSize", 1000, GlobalStorageId());
GlobalVar g_fullUpdates("full_updates", false, GlobalStorageId());
GlobalVar g_downloadOnlyRequestedPacks("download_only_requested_packs", false, GlobalStorageId());
GlobalVar g_prepatchDownload("prepatch_download", false, GlobalStorageId());
GlobalVar g_downloadFullBackground("download_full_background", false, GlobalStorageId());
// Both prepatch limits use float literals; each is bound twice below, once for patches and once
// for repair.
GlobalVar g_prepatchLimitActive("prepatch_limit_active", 20.0f, GlobalStorageId());
GlobalVar g_prepatchLimitRun("prepatch_limit_run", 100.0f, GlobalStorageId());
GlobalVar g_gfxObjectsUseShadows("gfx_objects_use_shadows", true, GlobalStorageId());
GlobalVar g_gfxShadowQuality("gfx_shadow_quality", 3, GlobalStorageId());
GlobalVar g_useAreaEffect("use_area_effect", true, GlobalStorageId());
GlobalVar g_usePostEffect("use_post_effect", true, GlobalStorageId());
GlobalVar g_showGrass("show_grass", true, GlobalStorageId());
GlobalVar g_gfxAntialias("gfx_antialias", 0, GlobalStorageId());
GlobalVar g_gfxSimpleAstral("gfx_simple_astral", 4, GlobalStorageId());
GlobalVar g_gfxTextureMip("gfx_texture_mip", 0, GlobalStorageId());
GlobalVar g_overrideHashAddler("override_hash_addler", 0x7FFFFFFF, GlobalStorageId());
GlobalVar g_softHashAddler("soft_hash_addler", "", GlobalStorageId());
// All three sys_lv values start at 0; the transition and skip-date ones are bound again below as
// steps.
GlobalVar g_sysLvTransition("sys_lv_transition", 0, GlobalStorageId());
GlobalVar g_sysLvInterval("sys_lv_interval", 0, GlobalStorageId());
GlobalVar g_sysLvSkipDate("sys_lv_skip_date", 0, GlobalStorageId());
GlobalVar g_prepatchReady("prepatch_ready", "", GlobalStorageId());

// Process-wide switches that are never saved.
GlobalVar g_ludovaneProjectId("ludovane_project_id", 0, NoStorageId());
// The project id starts at 0 with auto-detection on, and neither is saved.
GlobalVar g_ludovaneProjectIdAutoDetect("ludovane_project_id_auto_detect", true, NoStorageId());
GlobalVar g_fakeLudovane("fakeLudovane", false, NoStorageId());
GlobalVar g_logEnabled("logEnabled", false, NoStorageId());
// 0x100000 is 1,048,576; this is the only unsaved setting that has bindings below (one for
// patches, one for repair).
GlobalVar g_uploadLimit("uploadLimit", 0x100000, NoStorageId());
// Local service discovery, UPnP and NAT-PMP for the torrents; false for closed networks.
GlobalVar g_torrentLocalDiscovery("torrentLocalDiscovery", true, NoStorageId());

// Bindings of the steps that read these settings.
GlobalVar g_localizationView("localization");
// A binding gives only a key, spelled as one declared above, with no default or storage; several
// bindings share one key, such as the two for "localization".
GlobalVar g_localizationStep("localization");
GlobalVar g_useLudovaneStartApp("use_ludovane_start");
GlobalVar g_useLudovaneStartPortal("use_ludovane_start");
GlobalVar g_sysLvTransitionStep("sys_lv_transition");
GlobalVar g_sysLvSkipDateStep("sys_lv_skip_date");
GlobalVar g_gfxTextureMipPrefs("gfx_texture_mip");
GlobalVar g_fullUpdatesGame("full_updates");
GlobalVar g_prepatchReadyRequest("prepatch_ready");
GlobalVar g_prepatchReadyDownload("prepatch_ready");
GlobalVar g_uploadLimitPatches("uploadLimit");
GlobalVar g_uploadLimitRepair("uploadLimit");
GlobalVar g_prepatchLimitActivePatches("prepatch_limit_active");
GlobalVar g_prepatchLimitActiveRepair("prepatch_limit_active");
GlobalVar g_prepatchLimitRunPatches("prepatch_limit_run");
GlobalVar g_prepatchLimitRunRepair("prepatch_limit_run");
// The only launcher-storage key that has a binding here.
GlobalVar g_chnSrvlistUrlRequest("chnSrvlistUrl");

}  // namespace
