#pragma once
// How the launcher was started: the working folder, the two configuration files, the update
// server's address and the command-line switches, all written into AppParams.
//
// Switches (case-sensitive, after "/" or "-"):
//   UAC                      the starter marked this process as elevated (also as a bare word);
//                            only passed on to the launchers it starts: nothing ever elevates
//   update, reinstall, droptemp  set their flag; the next bare word is the target folder
//   authkey                  the next bare word is the auth key
//   r, rip                   repair from a full image
// A word that starts with "-" is a switch, known or not (an unknown one is ignored); a word
// that starts with "/" but names none of them is a bare word, so absolute paths such as
// "/home/u/game" arrive whole. A bare word that no switch asked for is the auth key.

#include "basic/refcount.h"
#include "launcher/params/app_params.h"
#include "nstl/string.h"

// The auth key of the command line; empty until the command line gives one.
nstl::wstring& AuthKey();

class CommandLineParams {
 public:
  // Starts from the running executable's path.
  explicit CommandLineParams(AppParams* params);
  // Starts from the executable at `exePath`: its folder becomes the working folder, the
  // string-table defaults are set, "Profiles/Launcher.cfg" is loaded and the server address
  // taken from it, then "Personal/Global.cfg" is loaded and the login taken.
  CommandLineParams(AppParams* params, const nstl::wstring& exePath);
  CommandLineParams(const CommandLineParams&) = delete;
  CommandLineParams& operator=(const CommandLineParams&) = delete;

  // Every word after the program name, in order, through ParseParam. Words are UTF-8.
  void ParseCommandLine(int argc, const char* const* argv);
  // One word; for a switch `text` is its name without the "/" or "-".
  void ParseParam(const nstl::wstring& text, bool isSwitch, bool isLast);

  static bool IsKnownSwitch(const nstl::wstring& name);

 private:
  enum State { kNone = 0, kExpectAuthKey = 1, kExpectTargetDir = 2 };

  Strong<AppParams> params_;
  State state_ = kNone;
};
