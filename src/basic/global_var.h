#pragma once
// Named global variables, commands and aliases. A variable is declared once, with its default
// and the storage that persists it, by a static object; any other code binds further objects to
// the same name and sees every assignment. The registry is used on the user-interface thread
// only (static construction and destruction run on the main thread).

#include <cstdint>

#include "basic/global_value.h"
#include "nstl/hash_map.h"
#include "nstl/string.h"
#include "nstl/vector.h"

// Names the configuration file a variable is saved to: the address of a unique static object.
// Null means "no declaring variable".
using StorageId = const void*;
StorageId GlobalStorageId();    // "Personal/Global.cfg": loaded at start, saved after changes
StorageId LauncherStorageId();  // "Profiles/Launcher.cfg": loaded at start, never saved
StorageId NoStorageId();        // kept in memory only

// Called with the name and the new value after each assignment of a variable that has one.
using ChangeCallback = void (*)(const nstl::string& name, const GlobalValue& value);

class GlobalVar {
 public:
  // Declaring constructors (flag 0): register the name with a default and a storage. Narrow
  // texts are in the ANSI code page.
  GlobalVar(const char* name, bool value, StorageId storage);
  GlobalVar(const char* name, int value, StorageId storage);
  GlobalVar(const char* name, float value, StorageId storage);
  GlobalVar(const char* name, double value, StorageId storage);
  GlobalVar(const char* name, const char* value, StorageId storage);
  GlobalVar(const char* name, const wchar_t* value, StorageId storage);
  // Binding (flag 1): takes the declared variable's current value, or the default once the
  // declaration registers.
  explicit GlobalVar(const char* name);
  // A variable that a configuration file creates for a name it assigns (flag 1, dynamic).
  GlobalVar(const nstl::string& name, const GlobalValue& value, StorageId storage,
            ChangeCallback callback);
  // Unbinds; a variable that registered a declaration also unregisters it.
  ~GlobalVar();
  GlobalVar(const GlobalVar&) = delete;
  GlobalVar& operator=(const GlobalVar&) = delete;

  // Each setter stores the value here and passes it to every other object of the name.
  void SetBool(bool value);
  void SetInt(int value);
  void SetFloat(float value);
  void SetDouble(double value);
  void SetString(const nstl::string& value);
  void SetWString(const nstl::wstring& value);
  void Set(const GlobalValue& value);

  const GlobalValue& Value() const { return value_; }
  const nstl::string& Name() const { return name_; }
  int32_t Flag() const { return flag_; }
  // False when the registry refused the object (a command of that name, a null name...).
  bool IsBound() const { return bound_; }

 private:
  friend class GlobalRegistrator;
  void Declare(const GlobalValue& value, StorageId storage, ChangeCallback callback, bool dynamic);

  int32_t flag_ = 0;
  nstl::string name_;
  GlobalValue value_;
  bool bound_ = false;
  bool declared_ = false;  // owns a registration to undo on destruction
};

// What a command handler receives for one configuration line.
struct CommandArgs {
  nstl::wstring line;                  // the whole line
  nstl::string name;                   // the command's name
  nstl::wstring rest;                  // the text after the name
  nstl::vector<nstl::wstring> tokens;  // the rest, split as the configuration reader splits it
};

using CommandHandler = void (*)(const CommandArgs& args, void* parameter);

class GlobalCommand {
 public:
  // Registers at once. `filter` must not be null; the first registration of a name fixes it.
  GlobalCommand(const char* name, CommandHandler handler, void* parameter, const void* filter);
  ~GlobalCommand();
  GlobalCommand(const GlobalCommand&) = delete;
  GlobalCommand& operator=(const GlobalCommand&) = delete;

  // A second registration of the same object warns and changes nothing.
  void Register();
  bool IsRegistered() const { return registered_; }
  const nstl::string& Name() const { return name_; }

 private:
  nstl::string name_;
  CommandHandler handler_;
  void* parameter_;
  const void* filter_;
  bool registered_ = false;
};

class GlobalRegistrator {
 public:
  // Created on first use and never destroyed, so that no static destructor of any translation
  // unit can reach a registry that is already gone.
  static GlobalRegistrator& Instance();

  GlobalRegistrator();
  ~GlobalRegistrator();
  GlobalRegistrator(const GlobalRegistrator&) = delete;
  GlobalRegistrator& operator=(const GlobalRegistrator&) = delete;

  // A declaration. True when `var` joined the name's bound objects.
  bool RegisterVar(GlobalVar* var, const nstl::string& name, const GlobalValue& value,
                   ChangeCallback callback, StorageId storage, bool dynamic);
  // A binding: the owner's value when a declaring variable other than `var` owns the name, else
  // an empty value. `bound` (optional) tells whether `var` joined.
  GlobalValue BindVar(GlobalVar* var, const nstl::string& name, bool* bound = nullptr);
  void UnregisterVar(GlobalVar* var, const nstl::string& name);
  void UnbindVar(GlobalVar* var, const nstl::string& name);
  // Passes the value now held by `var` to the other objects of the name, then to the callback.
  void SetValue(GlobalVar* var, const nstl::string& name);
  // Only for names with a declaring variable; each bound object's own setter runs.
  void SetValueByName(const nstl::string& name, const GlobalValue& value);
  // Empty (type none) for unknown names and names without a declaring variable.
  GlobalValue GetValueByName(const nstl::string& name);
  bool IsRegistered(const nstl::string& name) const;
  bool BelongsTo(const nstl::string& name, StorageId storage) const;
  // Appends, in hash-map order, the names whose storage is `storage`.
  void ListNames(StorageId storage, nstl::vector<nstl::string>* names) const;

  // False when refused (with a warning).
  bool RegisterCommand(GlobalCommand* command, const nstl::string& name, CommandHandler handler,
                       void* parameter, const void* filter);
  void UnregisterCommand(GlobalCommand* command, const nstl::string& name);
  // False for an unknown name or a name without handlers; otherwise every handler runs, in
  // registration order.
  bool ExecuteCommand(const CommandArgs& args);

  void RegisterAlias(const nstl::string& name, const nstl::wstring& text);
  void RemoveAlias(const nstl::string& name);
  bool HasAlias(const nstl::string& name) const;
  // Empty when there is none.
  nstl::wstring GetAlias(const nstl::string& name) const;

 private:
  struct VarEntry {
    GlobalVar* owner = nullptr;
    StorageId storage = nullptr;
    ChangeCallback callback = nullptr;
    bool registered = false;
    bool dynamic = false;
    nstl::vector<GlobalVar*> bound;  // the owner included
  };
  struct CommandItem {
    GlobalCommand* command;
    CommandHandler handler;
    void* parameter;
  };
  struct CommandEntry {
    const void* filter = nullptr;
    nstl::vector<CommandItem> items;
  };

  VarEntry* FindVar(const nstl::string& name);
  const VarEntry* FindVar(const nstl::string& name) const;
  VarEntry& FindOrAddVar(const nstl::string& name);
  bool HasCommand(const nstl::string& name) const;

  nstl::hash_map<nstl::string, VarEntry> vars_;
  nstl::hash_map<nstl::string, CommandEntry> commands_;
  nstl::hash_map<nstl::string, nstl::wstring> aliases_;
  bool checked_ = false;  // the one-time report of names bound but never declared was made
};
