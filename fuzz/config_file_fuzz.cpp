// Configuration files as start-up reads them from disk ("Personal/Global.cfg" with the
// player's settings, "Profiles/Launcher.cfg"): written to a file, then loaded through the
// file line reader by a storage of the real file's kind.
//
// Each input gets a storage of its own that is released afterwards, and the values it changed
// are put back: the variables it created leave the registry again, so libFuzzer's leak check
// sees anything that stays behind. The first byte picks the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "basic/config_storage.h"
#include "basic/global_var.h"
#include "fuzz_support.h"
#include "registry_snapshot.h"

namespace {

using FuzzSupport::SavedVariable;

void Restore(const std::vector<SavedVariable>& saved) {
  if (FuzzSupport::RestoreVariables(saved) != saved.size()) {
    FuzzSupport::Fail("a variable outlived its storage");
  }
}

void RemoveAliases(const std::string& path) {
  Strong<Config::ILineReader> reader = Config::FileLineReader::Open(nstl::string(path.c_str()));
  FuzzSupport::RemoveAliases(reader.Get());
}

bool SameValue(const GlobalValue& a, const GlobalValue& b) {
  const bool bothNan = std::isnan(a.AsDouble()) && std::isnan(b.AsDouble());
  return a.GetType() == b.GetType() && a.GetWString() == b.GetWString() &&
         (a.AsDouble() == b.AsDouble() || bothNan);
}

// Every variable's name and value, by name.
std::map<std::string, GlobalValue> State() {
  std::map<std::string, GlobalValue> state;
  for (const SavedVariable& entry : FuzzSupport::SnapshotVariables()) {
    state[entry.name.c_str()] = entry.value;
  }
  return state;
}

void CheckSameState(const std::map<std::string, GlobalValue>& file,
                    const std::map<std::string, GlobalValue>& memory) {
  if (file.size() != memory.size()) FuzzSupport::Fail("file and memory readers made other names");
  for (const auto& [name, value] : file) {
    auto it = memory.find(name);
    if (it == memory.end() || !SameValue(value, it->second)) {
      std::fprintf(stderr, "variable %s\n", name.c_str());
      FuzzSupport::Fail("file and memory readers disagree");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const StorageId storage = (data[0] & 1) ? LauncherStorageId() : GlobalStorageId();
  const std::string path = FuzzSupport::FreshInputFolder() + "/input.cfg";
  FuzzSupport::WriteWholeFile(path, data + 1, size - 1);
  const std::vector<SavedVariable> before = FuzzSupport::SnapshotVariables();
  std::map<std::string, GlobalValue> fromFile;
  {
    ConfigStorage config(storage);
    config.LoadFile(nstl::string(path.c_str()));
    fromFile = State();
  }
  Restore(before);
  RemoveAliases(path);

  // Without a CR the file reader and the reader of the override document over memory split the
  // same lines, so they must leave the same variables behind.
  const uint8_t* text = data + 1;
  if (std::memchr(text, '\r', size - 1) == nullptr) {
    {
      ConfigStorage config(storage);
      Strong<Config::ILineReader> reader = Config::MemStreamLineReader::Create(text, size - 1);
      config.ReadAll(reader.Get());
      CheckSameState(fromFile, State());
    }
    Restore(before);
    RemoveAliases(path);
  }
  return 0;
}
