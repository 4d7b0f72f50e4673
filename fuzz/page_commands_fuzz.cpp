// The arguments the page passes with its commands, through the flow's root as the main window
// hands them over: the login (9000), the language steps (10, 11, 12, 100) and the settings
// steps (20, 201, 202). The root stands in a fake window with a fixed list of display modes;
// the personal configuration is saved into a scratch folder.
//
// The input is a run of commands separated by NUL bytes (a page's text ends at its first NUL,
// as the bridge's does): in each, the first byte picks the command and the rest is its argument
// as UTF-8 (so the login, command 0, is picked by 8). Whatever a command saved must read back
// the same.
//
// Every input starts as the launcher does: a new root (which brings the flow's flags at their
// initial values), the variables as before the first input, and no configuration file. So an input
// that fails inside a run fails again when replayed alone.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "basic/config_storage.h"
#include "basic/global_var.h"
#include "basic/str_proc.h"
#include "fuzz_support.h"
#include "launcher/flow/core/main_window.h"
#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"
#include "platform/display_modes.h"
#include "registry_snapshot.h"

namespace {

class QuietScript final : public IPageScript {
 public:
  bool CallScript(const nstl::wstring&) override { return true; }
  bool CallScriptArgs(const nstl::wstring&, const PageArgs&) override { return true; }
};

class QuietWindow final : public IMainWindow {
 public:
  IPageScript& GetScript() override { return script_; }
  void SetTitle(const nstl::wstring&) override {}
  void EndWithCommandLine(const nstl::wstring&) override {}
  void EndDialog(int) override {}
  void SetTerminateOnClose(bool) override {}
  void Minimise() override {}
  void RestartLauncher(bool) override {}

 private:
  QuietScript script_;
};

// The commands whose argument the flow reads. 1010 and 3700 to 3702 ignore theirs, and 3001
// only looks for a word in it after the player has picked a patch in a file dialog.
constexpr int kCommands[] = {
    PageCommand::kLogin,         PageCommand::kLocaleLoad,
    PageCommand::kLocaleSetData, PageCommand::kReserveDownloadChannel,
    PageCommand::kPrefsLoad,     PageCommand::kLocaleSave,
    PageCommand::kPrefsReset,    PageCommand::kPrefsApply,
};

struct Fixture {
  QuietWindow window;
  Platform::FakeDisplayModes modes{{{1920, 1080}, {1280, 1024}, {1024, 768}, {640, 480}}};
  std::string configPath = FuzzSupport::ScratchFolder() + "/Global.cfg";
  // Taken before any input ran.
  std::vector<FuzzSupport::SavedVariable> variables = FuzzSupport::SnapshotVariables();

  Fixture() { Platform::SetCurrentDisplayModes(&modes); }

  // A root as the main window makes it at start-up, over the state every input starts from.
  Strong<MainState> Start() {
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(FuzzSupport::ScratchFolder(), ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    if (FuzzSupport::RestoreVariables(variables) != variables.size()) {
      FuzzSupport::Fail("a variable outlived the input that made it");
    }
    SetAppParams(new AppParams);
    PersonalConfig().LoadFile(nstl::string(configPath.c_str()));
    Strong<MainState> root(new MainState(&window));
    // The page opens both steps before it sends their commands.
    root->HandleCommand(PageCommand::kLocaleLoad, L"");
    root->HandleCommand(PageCommand::kPrefsLoad, L"0");
    return root;
  }
};

bool SameNumber(double a, double b) {
  // Fractions are saved with six significant digits.
  return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(a));
}

// Every value the personal configuration holds must read back from the saved file. The values
// are overwritten first, so a line that fails to read back cannot pass by leaving the old value
// in place. Until a command saved the file there is nothing to read back: a settings apply or
// a language that is refused before then writes none.
void CheckSavedValuesReadBack(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return;
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  nstl::vector<nstl::string> names;
  registry.ListNames(GlobalStorageId(), &names);
  nstl::vector<GlobalValue> before;
  for (const nstl::string& name : names) {
    before.push_back(registry.GetValueByName(name));
    if (before.back().GetType() == GlobalValue::kString) {
      registry.SetValueByName(name, GlobalValue(L"\x01not read back"));
    } else if (before.back().GetType() == GlobalValue::kNumber) {
      registry.SetValueByName(name, GlobalValue(-7654.25));
    }
  }
  {
    ConfigStorage reread(GlobalStorageId());
    reread.LoadFile(nstl::string(path.c_str()));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const GlobalValue after = registry.GetValueByName(names[i]);
    bool same = true;
    if (before[i].GetType() == GlobalValue::kString) {
      same =
          after.GetType() == GlobalValue::kString && after.GetWString() == before[i].GetWString();
    } else if (before[i].GetType() == GlobalValue::kNumber) {
      same = after.GetType() == GlobalValue::kNumber &&
             SameNumber(before[i].AsDouble(), after.AsDouble());
    }
    if (!same) {
      std::fprintf(stderr, "variable %s\n", names[i].c_str());
      FuzzSupport::Fail("a saved value reads back differently");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture;
  if (size == 0 || size > 65536) return 0;
  Strong<MainState> root = fixture->Start();
  const uint8_t* end = data + size;
  for (const uint8_t* record = data; record < end;) {
    const uint8_t* recordEnd = static_cast<const uint8_t*>(std::memchr(record, 0, end - record));
    if (!recordEnd) recordEnd = end;
    if (recordEnd == record) {  // an empty command
      ++record;
      continue;
    }
    const int command = kCommands[record[0] % (sizeof(kCommands) / sizeof(kCommands[0]))];
    const nstl::wstring arg = StrProc::Wide(
        nstl::string(reinterpret_cast<const char*>(record + 1), recordEnd - record - 1));
    root->HandleCommand(command, arg.c_str());
    if (command == PageCommand::kLogin || command == PageCommand::kLocaleSave ||
        command == PageCommand::kPrefsApply || command == PageCommand::kPrefsReset) {
      CheckSavedValuesReadBack(fixture->configPath);
    }
    record = recordEnd + 1;
  }
  return 0;
}
