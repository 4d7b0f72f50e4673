#pragma once
// The global variables' values saved before an input and put back after it, so that every
// input starts from the same variables and a failing one fails again when replayed alone.
#include <cstddef>
#include <vector>

#include "basic/config_storage.h"
#include "basic/global_var.h"
#include "basic/str_proc.h"

namespace FuzzSupport {

struct SavedVariable {
  nstl::string name;
  GlobalValue value;
};

// Every storage's: an input may assign variables that another storage owns.
inline const StorageId kAllStorages[] = {GlobalStorageId(), LauncherStorageId(), NoStorageId()};

// Every variable of every storage, with its value.
inline std::vector<SavedVariable> SnapshotVariables() {
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  std::vector<SavedVariable> saved;
  for (StorageId storage : kAllStorages) {
    nstl::vector<nstl::string> names;
    registry.ListNames(storage, &names);
    for (const nstl::string& name : names) saved.push_back({name, registry.GetValueByName(name)});
  }
  return saved;
}

// Puts the saved values back and returns how many variables the registry holds now (more than
// were saved when one outlived the storage that made it).
inline size_t RestoreVariables(const std::vector<SavedVariable>& saved) {
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  for (const SavedVariable& entry : saved) {
    // Only what changed: every assignment runs the variable's change callback.
    const GlobalValue now = registry.GetValueByName(entry.name);
    if (now.GetType() != entry.value.GetType() || now.GetWString() != entry.value.GetWString() ||
        !(now.AsDouble() == entry.value.AsDouble())) {
      registry.SetValueByName(entry.name, entry.value);
    }
  }
  size_t count = 0;
  for (StorageId storage : kAllStorages) {
    nstl::vector<nstl::string> names;
    registry.ListNames(storage, &names);
    count += names.size();
  }
  return count;
}

namespace Detail {

inline void RemoveAliasesOf(const ConfigLine& line) {
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, line.name);
  registry.RemoveAlias(narrow);
  for (const nstl::wstring& token : line.tokens) {
    StrProc::WideToMultiByte(&narrow, token);
    registry.RemoveAlias(narrow);
  }
}

}  // namespace Detail

// "alias" lines stay in the registry for the rest of the process, as they do in the program;
// the registry cannot list them, so every name an alias line among `reader`'s could have made
// is removed: every word of a line, and of the alias text after its first "=".
inline void RemoveAliases(Config::ILineReader* reader) {
  if (!reader) return;
  bool failed = false;
  nstl::wstring text;
  while (reader->ReadLine(&failed, &text)) {
    if (failed) continue;
    Detail::RemoveAliasesOf(ConfigLine::Parse(text));
    const size_t equals = text.find(L'=');
    if (equals != nstl::wstring::npos) {
      Detail::RemoveAliasesOf(ConfigLine::Parse(text.substr(equals + 1)));
    }
  }
}

}  // namespace FuzzSupport
