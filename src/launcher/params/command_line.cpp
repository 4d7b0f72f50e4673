#include "launcher/params/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace {

constexpr uint32_t kHostId = 141;
constexpr uint32_t kPortId = 142;
constexpr uint32_t kPathId = 167;

int PortFromStringTable() {
  return StrProc::ParseDec(StrProc::Narrow(LoadResString(kPortId)).c_str());
}

// "." and ".." resolved as text; the root of an absolute path is kept.
nstl::string NormalizeExePath(const nstl::string& path) {
  nstl::string withoutDots;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && !PathUtil::IsSeparator(path[end])) ++end;
    nstl::string component = path.substr(begin, end - begin);
    if (component != ".") {
      if (begin > 0) withoutDots += '/';
      withoutDots += component;
    }
    begin = end + 1;
  }
  return PathUtil::Normalize(withoutDots, '/');
}

// From here on every relative path of the program is relative to the launcher's own folder.
void EnterExecutableFolder(const nstl::string& exePath) {
  nstl::string folder = PathUtil::GetDirectory(exePath);
  if (folder.empty()) {
    DIAG_WARNF("no folder in the executable path '%s'", exePath.c_str());
    return;
  }
  if (chdir(folder.c_str()) != 0)
    DIAG_WARNF("can't enter '%s': %s", folder.c_str(), strerror(errno));
}

ServerAddress ReadServerAddress() {
  ServerAddress server;
  server.host = Settings::hostIP.Get();
  server.pathPrefix = Settings::hostPath.Get();
  // Out-of-range values would wrap into another port or time-out; refuse them instead.
  int64_t port = Settings::hostPort.Get();
  if (port < 1 || port > 65535) {
    DIAG_WARNF("hostPort %lld is not a port number, using %d", static_cast<long long>(port),
               PortFromStringTable());
    port = PortFromStringTable();
  }
  server.port = static_cast<uint16_t>(port);
  // Milliseconds as a whole number: a fraction is dropped, and no number (NaN) is none.
  double timeout = Settings::hostTimeout.Get();
  constexpr double kMaxTimeout = std::numeric_limits<uint32_t>::max();
  server.timeout = !(timeout >= 1.0)        ? 0
                   : timeout >= kMaxTimeout ? std::numeric_limits<uint32_t>::max()
                                            : static_cast<uint32_t>(timeout);
  return server;
}

}  // namespace

nstl::wstring& AuthKey() {
  static nstl::wstring key;
  return key;
}

CommandLineParams::CommandLineParams(AppParams* params)
    : CommandLineParams(params, PathUtil::GetModulePath()) {}

CommandLineParams::CommandLineParams(AppParams* params, const nstl::wstring& exePath)
    : params_(params) {
  nstl::string executable = NormalizeExePath(StrProc::Narrow(exePath));
  if (executable.empty())
    DIAG_WARN("can't find the executable's path; the working folder stays");
  else
    EnterExecutableFolder(executable);

  AuthKey().clear();
  params_->ResetToDefaults();
  PathUtil::CreateDirectories(StrProc::Narrow(params_->patchesDir));
  StrProc::MultiByteToWide(&params_->exePath, executable);

  // The built-in server replaces the registered defaults before any file can override it.
  Settings::hostIP.Set(LoadResString(kHostId));
  Settings::hostPort.Set(PortFromStringTable());
  Settings::hostPath.Set(LoadResString(kPathId));

  LauncherConfig().LoadFile(StrProc::Narrow(params_->launcherConfig));
  // Taken before the personal file is read: the player's own file never moves the server.
  params_->server = ReadServerAddress();
  PersonalConfig().LoadFile(StrProc::Narrow(params_->personalConfig));
  params_->login = Settings::launcherLogin.GetWide();
}

bool CommandLineParams::IsKnownSwitch(const nstl::wstring& name) {
  static const wchar_t* const kSwitches[] = {L"UAC",     L"update", L"reinstall", L"droptemp",
                                             L"authkey", L"r",      L"rip"};
  for (const wchar_t* known : kSwitches)
    if (name == known) return true;
  return false;
}

void CommandLineParams::ParseCommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    nstl::wstring word;
    StrProc::MultiByteToWide(&word, nstl::string(argv[i] ? argv[i] : ""));
    bool isLast = i == argc - 1;
    // A word after "-" is a switch, known or not; after "/" only a known switch is one, so
    // that absolute paths such as "/home/u/game" arrive whole.
    if (!word.empty() && (word[0] == L'-' || (word[0] == L'/' && IsKnownSwitch(word.substr(1))))) {
      ParseParam(word.substr(1), true, isLast);
      continue;
    }
    ParseParam(word, false, isLast);
  }
}

void CommandLineParams::ParseParam(const nstl::wstring& text, bool isSwitch, bool) {
  if (text == L"UAC") {
    params_->elevated = true;
    return;
  }
  if (!isSwitch) {
    if (state_ == kExpectTargetDir)
      params_->targetDir = text;
    else
      AuthKey() = text;  // a stray word is taken as the key too; the last one wins
    state_ = kNone;
    return;
  }
  if (text == L"update") {
    params_->update = true;
    state_ = kExpectTargetDir;
  } else if (text == L"reinstall") {
    params_->reinstall = true;
    state_ = kExpectTargetDir;
  } else if (text == L"droptemp") {
    params_->droptemp = true;
    state_ = kExpectTargetDir;
  } else if (text == L"authkey") {
    state_ = kExpectAuthKey;
  } else if (text == L"r" || text == L"rip") {
    params_->rip = true;
  }
}
