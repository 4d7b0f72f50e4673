#pragma once
// The three steps of the portal client in SysLVState: run it (3700), download its installer
// (3701), run the downloaded installer (3702). Each builder releases the current child first,
// except that 3702 without a download step answers false and keeps the child.

class SysLVState;

namespace Portal {

bool BuildRun(SysLVState& site, int id, const wchar_t* arg);
bool BuildDownload(SysLVState& site, int id, const wchar_t* arg);
bool BuildInstall(SysLVState& site, int id, const wchar_t* arg);

}  // namespace Portal
