/*
 * The registry keeps one entry per variable name. It holds the declaring object (the owner), the
 * owner's storage and change callback, and every GlobalVar bound to the name; commands and aliases
 * sit in two further maps. A declaring GlobalVar calls RegisterVar and a binding one calls
 * BindVar. Any setter stores the value in its own object, and SetValue then copies it to the other
 * bound objects and calls the callback. Registering a variable refuses a name that is already a
 * command, and registering a command refuses a name that is already a variable. All commands of
 * one name share the first filter and run their handlers in order.
 */
#include "basic/global_var.h"

#include "basic/str_proc.h"
#include "nstl/diag.h"

// Each of the three functions returns the address of its own static, so the ids differ from each
// other and from null; the char's value plays no part.
StorageId GlobalStorageId() {
  static char id = 1;
  return &id;
}

StorageId LauncherStorageId() {
  static char id = 1;
  return &id;
}

StorageId NoStorageId() {
  static char id = 1;
  return &id;
}

// ---- GlobalVar

GlobalVar::GlobalVar(const char* name, bool value, StorageId storage) : name_(name) {
  // Each declaring constructor builds a GlobalValue from its argument and registers it with no
  // callback and dynamic false.
  Declare(GlobalValue(value), storage, nullptr, false);
}
GlobalVar::GlobalVar(const char* name, int value, StorageId storage) : name_(name) {
  Declare(GlobalValue(value), storage, nullptr, false);
}
GlobalVar::GlobalVar(const char* name, float value, StorageId storage) : name_(name) {
  Declare(GlobalValue(value), storage, nullptr, false);
}
GlobalVar::GlobalVar(const char* name, double value, StorageId storage) : name_(name) {
  Declare(GlobalValue(value), storage, nullptr, false);
}
GlobalVar::GlobalVar(const char* name, const char* value, StorageId storage) : name_(name) {
  Declare(GlobalValue(value), storage, nullptr, false);
}
GlobalVar::GlobalVar(const char* name, const wchar_t* value, StorageId storage) : name_(name) {
  Declare(GlobalValue(value), storage, nullptr, false);
}

GlobalVar::GlobalVar(const char* name) : flag_(1), name_(name) {
  // When a declaration already exists, a binding starts with the owner's current value; otherwise
  // it starts with an empty value (type none, text "0"), which RegisterVar later overwrites with
  // the default. On refusal bound_ stays false.
  value_ = GlobalRegistrator::Instance().BindVar(this, name_, &bound_);
}

GlobalVar::GlobalVar(const nstl::string& name, const GlobalValue& value, StorageId storage,
                     ChangeCallback callback)
    : flag_(1), name_(name) {
  // The callback only takes effect when this object is the first to declare the name.
  Declare(value, storage, callback, true);
}

void GlobalVar::Declare(const GlobalValue& value, StorageId storage, ChangeCallback callback,
                        bool dynamic) {
  // value_ is set before registering, so the object holds its default even when the registry
  // refuses it.
  value_ = value;
  bound_ =
      GlobalRegistrator::Instance().RegisterVar(this, name_, value, callback, storage, dynamic);
  // A second declaration of a taken name also counts as declared; UnregisterVar then leaves the
  // real owner in place.
  declared_ = bound_;
}

GlobalVar::~GlobalVar() {
  // A refused object never joined the registry: undoing it would only print false alarms.
  if (!bound_) return;
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  registry.UnbindVar(this, name_);
  // For the owner, the entry survives the unbind because owner is still set; UnregisterVar then
  // clears it and erases the entry if nothing is bound. If other binders remain, they keep the
  // entry with null storage.
  if (declared_) registry.UnregisterVar(this, name_);
}

void GlobalVar::SetBool(bool value) { Set(GlobalValue(value)); }
void GlobalVar::SetInt(int value) { Set(GlobalValue(value)); }
void GlobalVar::SetFloat(float value) { Set(GlobalValue(value)); }
void GlobalVar::SetDouble(double value) { Set(GlobalValue(value)); }
void GlobalVar::SetString(const nstl::string& value) { Set(GlobalValue(value)); }
void GlobalVar::SetWString(const nstl::wstring& value) { Set(GlobalValue(value)); }

void GlobalVar::Set(const GlobalValue& value) {
  value_ = value;
  // SetValue reads var->value_, so the store must come first.
  GlobalRegistrator::Instance().SetValue(this, name_);
}

// ---- GlobalCommand

GlobalCommand::GlobalCommand(const char* name, CommandHandler handler, void* parameter,
                             const void* filter)
    : name_(name), handler_(handler), parameter_(parameter), filter_(filter) {
  // On refusal (null handler, null filter, or a variable of the same name), registered_ stays
  // false, and the destructor skips unregistering.
  Register();
}

GlobalCommand::~GlobalCommand() {
  if (registered_) GlobalRegistrator::Instance().UnregisterCommand(this, name_);
}

void GlobalCommand::Register() {
  if (registered_) {
    DIAG_WARNF("global command already registered: %s", name_.c_str());
    return;
  }
  registered_ =
      GlobalRegistrator::Instance().RegisterCommand(this, name_, handler_, parameter_, filter_);
}

// ---- GlobalRegistrator

GlobalRegistrator& GlobalRegistrator::Instance() {
  // Deliberately never deleted: variables of other translation units unregister during static
  // destruction in an order nobody controls. The object stays reachable, so it is no leak.
  static GlobalRegistrator* const instance = new GlobalRegistrator;
  return *instance;
}

GlobalRegistrator::GlobalRegistrator() : vars_(10), commands_(10), aliases_(10) {}

GlobalRegistrator::~GlobalRegistrator() {
  if (!vars_.empty()) DIAG_WARN("not all global vars were unregistered");
}

GlobalRegistrator::VarEntry* GlobalRegistrator::FindVar(const nstl::string& name) {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

const GlobalRegistrator::VarEntry* GlobalRegistrator::FindVar(const nstl::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

GlobalRegistrator::VarEntry& GlobalRegistrator::FindOrAddVar(const nstl::string& name) {
  if (VarEntry* entry = FindVar(name)) return *entry;
  // A new entry has no owner, null storage, registered false and no bound objects.
  return vars_.insert(name, VarEntry())->second;
}

bool GlobalRegistrator::HasCommand(const nstl::string& name) const {
  return commands_.find(name) != commands_.end();
}

namespace {
bool Contains(const nstl::vector<GlobalVar*>& list, const GlobalVar* var) {
  for (const GlobalVar* item : list)
    if (item == var) return true;
  return false;
}
}  // namespace

bool GlobalRegistrator::RegisterVar(GlobalVar* var, const nstl::string& name,
                                    const GlobalValue& value, ChangeCallback callback,
                                    StorageId storage, bool dynamic) {
  if (!var) {
    DIAG_WARNF("empty global var: %s", name.c_str());
    return false;
  }
  if (HasCommand(name)) {
    DIAG_WARNF("can't register global var with same name as command: %s", name.c_str());
    return false;
  }
  VarEntry& entry = FindOrAddVar(name);
  // Only the first declaration sets these fields. A later declaration of the same name is still
  // accepted as a bound object, but its storage, callback and dynamic flag are dropped.
  if (!entry.owner) {
    entry.owner = var;
    entry.storage = storage;
    entry.callback = callback;
    entry.dynamic = dynamic;
    // registered is never cleared, so IsRegistered stays true for as long as the entry lives, even
    // after the owner unregisters.
    entry.registered = true;
  }
  if (Contains(entry.bound, var)) {
    DIAG_WARNF("global var: %s already binded", name.c_str());
    return false;
  }
  // Bindings made before the declaration take its default.
  for (GlobalVar* bound : entry.bound) bound->value_ = value;
  // var is appended after the loop, so it keeps its own value. A second declaration therefore
  // overwrites every earlier object, the owner included, with its own default.
  entry.bound.push_back(var);
  return true;
}

GlobalValue GlobalRegistrator::BindVar(GlobalVar* var, const nstl::string& name, bool* bound) {
  // Every refusal path leaves *bound false.
  if (bound) *bound = false;
  if (!var) {
    DIAG_WARNF("empty global var: %s", name.c_str());
    return GlobalValue();
  }
  if (HasCommand(name)) {
    DIAG_WARNF("can't register global var with same name as command: %s", name.c_str());
    return GlobalValue();
  }
  VarEntry& entry = FindOrAddVar(name);
  if (Contains(entry.bound, var)) {
    DIAG_WARNF("global var: %s already binded", name.c_str());
    return GlobalValue();
  }
  entry.bound.push_back(var);
  if (bound) *bound = true;
  // With no owner yet, the binder gets an empty value; RegisterVar fills it in later.
  if (entry.owner && entry.owner != var) return entry.owner->value_;
  return GlobalValue();
}

void GlobalRegistrator::UnregisterVar(GlobalVar* var, const nstl::string& name) {
  if (!var) {
    DIAG_WARNF("empty global var: %s", name.c_str());
    return;
  }
  VarEntry* entry = FindVar(name);
  if (!entry) {
    DIAG_WARNF("can't unregister unknown global var: %s", name.c_str());
    return;
  }
  // callback is left as it is, so SetValue keeps calling it for the remaining bound objects.
  if (entry->owner == var) {
    entry->owner = nullptr;
    entry->storage = nullptr;
  }
  // Otherwise the entry stays, ownerless and with null storage.
  if (entry->bound.empty()) vars_.erase(name);
}

void GlobalRegistrator::UnbindVar(GlobalVar* var, const nstl::string& name) {
  if (!var) {
    DIAG_WARNF("empty global var: %s", name.c_str());
    return;
  }
  VarEntry* entry = FindVar(name);
  if (!entry) {
    DIAG_WARNF("can't unbind unknown global var: %s", name.c_str());
    return;
  }
  GlobalVar** it = entry->bound.begin();
  while (it != entry->bound.end() && *it != var) ++it;
  if (it == entry->bound.end()) {
    DIAG_WARNF("can't unbind global var: %s", name.c_str());
    return;
  }
  entry->bound.erase(it);
  // An entry that still has an owner stays even with no bound objects, until UnregisterVar runs.
  if (!entry->owner && entry->bound.empty()) vars_.erase(name);
}

void GlobalRegistrator::SetValue(GlobalVar* var, const nstl::string& name) {
  // This report runs once per registry, on the first assignment. It lists names that have no
  // declaration at that moment; names that lose or lack one later are never reported.
  if (!checked_) {
    checked_ = true;
    for (const auto& node : vars_)
      if (!node.second.registered) DIAG_WARNF("Unregistered global var: %s", node.first.c_str());
  }
  if (!var) {
    DIAG_WARN("empty param");
    return;
  }
  VarEntry* entry = FindVar(name);
  if (!entry) {
    DIAG_WARNF("global var: %s not found", name.c_str());
    return;
  }
  // The callback receives this local copy, so it stays unchanged even if the callback assigns the
  // variable again.
  const GlobalValue value = var->value_;
  // var is skipped because it already holds the value; the callback runs once, after every object
  // is updated.
  for (GlobalVar* bound : entry->bound)
    if (bound != var) bound->value_ = value;
  if (entry->callback) entry->callback(name, value);
}

void GlobalRegistrator::SetValueByName(const nstl::string& name, const GlobalValue& value) {
  VarEntry* entry = FindVar(name);
  if (!entry || !entry->storage) return;
  // Each setter runs the whole propagation (and the callback) again; the copy keeps the walk
  // independent of what a callback does to the list.
  const nstl::vector<GlobalVar*> bound = entry->bound;
  // With three bound objects, this means three callbacks and six copies to other objects.
  for (GlobalVar* var : bound) var->Set(value);
}

GlobalValue GlobalRegistrator::GetValueByName(const nstl::string& name) {
  VarEntry* entry = FindVar(name);
  // Storage is null when the owner has unregistered or the name was only ever bound.
  if (!entry || !entry->storage) return GlobalValue();
  if (entry->bound.empty()) {
    DIAG_WARNF("error: can't get value for global var: %s", name.c_str());
    return GlobalValue();
  }
  // SetValue keeps all bound objects equal, so the first one, the oldest binding still present,
  // serves.
  return entry->bound[0]->value_;
}

bool GlobalRegistrator::IsRegistered(const nstl::string& name) const {
  const VarEntry* entry = FindVar(name);
  return entry && entry->registered;
}

bool GlobalRegistrator::BelongsTo(const nstl::string& name, StorageId storage) const {
  const VarEntry* entry = FindVar(name);
  // For a null storage, this is true for every known name that has no owner.
  return entry && entry->storage == storage;
}

void GlobalRegistrator::ListNames(StorageId storage, nstl::vector<nstl::string>* names) const {
  if (!names) {
    DIAG_WARN("empty param");
    return;
  }
  for (const auto& node : vars_)
    if (node.second.storage == storage) names->push_back(node.first);
}

bool GlobalRegistrator::RegisterCommand(GlobalCommand* command, const nstl::string& name,
                                        CommandHandler handler, void* parameter,
                                        const void* filter) {
  if (!handler) {
    DIAG_WARNF("empty pHandler param for global command: %s", name.c_str());
    return false;
  }
  if (!filter) {
    DIAG_WARNF("empty pFilter param for global command: %s", name.c_str());
    return false;
  }
  if (FindVar(name)) {
    DIAG_WARNF("can't register global command with same name as var: %s", name.c_str());
    return false;
  }
  auto it = commands_.find(name);
  // Only the first registration of a name sets the filter; later filters are ignored.
  if (it == commands_.end()) {
    CommandEntry entry;
    entry.filter = filter;
    it = commands_.insert(name, std::move(entry));
  }
  it->second.items.push_back(CommandItem{command, handler, parameter});
  return true;
}

void GlobalRegistrator::UnregisterCommand(GlobalCommand* command, const nstl::string& name) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    DIAG_WARNF("can't unregister unknown command: %s", name.c_str());
    return;
  }
  nstl::vector<CommandItem>& items = it->second.items;
  for (CommandItem* item = items.begin(); item != items.end();) {
    if (item->command == command) {
      // erase returns the following item, and the loop goes on, so every item of this command is
      // removed.
      item = items.erase(item);
    } else {
      ++item;
    }
  }
  // Once the entry is gone, the next registration of the name sets a new filter.
  if (items.empty()) commands_.erase(it);
}

bool GlobalRegistrator::ExecuteCommand(const CommandArgs& args) {
  auto it = commands_.find(args.name);
  if (it == commands_.end()) return false;
  if (it->second.items.empty()) {
    DIAG_WARNF("can't execute global command (no items): %s", args.name.c_str());
    return false;
  }
  // A handler may register or unregister commands; walk a copy.
  const nstl::vector<CommandItem> items = it->second.items;
  // A handler that an earlier handler unregisters still runs in this pass; one added during the
  // pass runs from the next execution on.
  for (const CommandItem& item : items) item.handler(args, item.parameter);
  return true;
}

void GlobalRegistrator::RegisterAlias(const nstl::string& name, const nstl::wstring& text) {
  if (name.empty()) {
    DIAG_WARN("Can't register empty alias");
    return;
  }
  auto it = aliases_.find(name);
  if (it != aliases_.end()) {
    // A repeated alias replaces the earlier text.
    it->second = text;
  } else {
    aliases_.insert(name, text);
  }
}

// An unknown name is erased without a warning.
void GlobalRegistrator::RemoveAlias(const nstl::string& name) { aliases_.erase(name); }

bool GlobalRegistrator::HasAlias(const nstl::string& name) const {
  return aliases_.find(name) != aliases_.end();
}

nstl::wstring GlobalRegistrator::GetAlias(const nstl::string& name) const {
  auto it = aliases_.find(name);
  return it == aliases_.end() ? nstl::wstring() : it->second;
}

// ---- "alias" and "noalias"

namespace {

// Both commands share one filter; its address is all that matters.
const char kAliasFilter = 0;

nstl::string ToAnsi(const nstl::wstring& text) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, text);
  return narrow;
}

// alias <name> = <text>: the text is everything after the first "=", so blanks inside it stay.
void AliasCommand(const CommandArgs& args, void*) {
  // For example, "alias go = say hi there" has the rest "go = say hi there", and the text after
  // the first "=" trims to "say hi there".
  if (args.tokens.size() < 3 || args.tokens[1] != L"=") return;
  size_t equals = args.rest.find(L'=');
  if (equals == nstl::wstring::npos) return;
  nstl::wstring text = StrProc::TrimW(args.rest.substr(equals + 1));
  if (text.empty()) return;
  GlobalRegistrator::Instance().RegisterAlias(ToAnsi(args.tokens[0]), text);
}

void NoAliasCommand(const CommandArgs& args, void*) {
  if (args.tokens.empty()) return;
  // Only the first token counts, and removing an unknown name is silent.
  GlobalRegistrator::Instance().RemoveAlias(ToAnsi(args.tokens[0]));
}

// These statics register during static initialization of this file; Instance() creates the
// registry on first use, so it exists by then.
GlobalCommand g_aliasCommand("alias", AliasCommand, nullptr, &kAliasFilter);
GlobalCommand g_noAliasCommand("noalias", NoAliasCommand, nullptr, &kAliasFilter);

}  // namespace
