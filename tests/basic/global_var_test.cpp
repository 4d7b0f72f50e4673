/*
 * Exercises the global variable system. GlobalValue holds a number or a text and converts in both
 * directions. GlobalVar objects bind to a name in the GlobalRegistrator singleton: the one
 * declaration, made with a default and a storage id, owns the value, and every other binding of
 * that name shares it. GlobalCommand handlers live in the same name space as variables. The
 * process-wide registry keeps its state from test to test, so each test uses names of its own and
 * scopes its objects so they are gone before its final checks.
 */
#include "basic/global_var.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "support/warning_capture.h"

namespace {

using TestSupport::Captured;
using TestSupport::IsWarning;

// The first assignment of the process reports every name that is bound but never declared.
// Making it happen during static initialisation keeps the output that the tests capture exact.
const bool g_firstAssignmentDone = [] {
  // Declaring before assigning keeps this warm-up name itself out of that report; the object
  // unregisters when the lambda returns, so only the side effect of SetInt remains.
  GlobalVar warmup("gv_test_warmup", 0, NoStorageId());
  warmup.SetInt(0);
  return true;
}();

// Shorthand for the process-wide registry that every GlobalVar and GlobalCommand below registers
// with; its contents persist between tests.
GlobalRegistrator& Registry() { return GlobalRegistrator::Instance(); }

// Copies the value's text form into a std::string so gtest can compare and print it; an empty
// kNone value gives "0", as the first case below shows.
std::string Text(const GlobalValue& value) { return value.GetString().c_str(); }

TEST(GlobalValueTest, NumbersAndTextsCarryBoth) {
  struct Case {
    const char* what;
    GlobalValue value;
    GlobalValue::Type type;
    double number;
    const char* text;
  };
  // The constructor fixes the type: bool, int, float and double all give kNumber, and narrow and
  // wide text give kString. A text still reads as the number in its leading digits: "12abc" is 12,
  // "http" is 0 and "1280x1024" is 1280. Doubles print %g-style with six significant digits, so
  // 0.1234567 prints as 0.123457 while 30000.0 prints as 30000.
  const Case cases[] = {
      {"empty", GlobalValue(), GlobalValue::kNone, 0, "0"},
      {"true", GlobalValue(true), GlobalValue::kNumber, 1, "1"},
      {"false", GlobalValue(false), GlobalValue::kNumber, 0, "0"},
      {"int", GlobalValue(9326), GlobalValue::kNumber, 9326, "9326"},
      {"float", GlobalValue(2.5f), GlobalValue::kNumber, 2.5, "2.5"},
      {"double %g", GlobalValue(30000.0), GlobalValue::kNumber, 30000, "30000"},
      {"double %g rounds", GlobalValue(0.1234567), GlobalValue::kNumber, 0.1234567, "0.123457"},
      {"narrow number", GlobalValue("12abc"), GlobalValue::kString, 12, "12abc"},
      {"narrow text", GlobalValue("http"), GlobalValue::kString, 0, "http"},
      {"wide text", GlobalValue(L"1280x1024"), GlobalValue::kString, 1280, "1280x1024"},
      {"utf-8", GlobalValue("\xC3\xA9"), GlobalValue::kString, 0, "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.GetType(), c.type);
    EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.number);
    EXPECT_EQ(Text(c.value), c.text);
  }
  // A wide string equals its narrow byte form, so EqualsString converts before comparing; the
  // prefix cases show that a string shorter or longer on either side is unequal.
  EXPECT_TRUE(GlobalValue(L"\u00e9").EqualsString("\xC3\xA9"));
  EXPECT_FALSE(GlobalValue("abc").EqualsString("ab"));
  EXPECT_FALSE(GlobalValue("ab").EqualsString("abc"));
}

TEST(GlobalValueTest, BoolThresholdAndIntegerConversion) {
  // AsBool is true when the magnitude reaches a small threshold near 1e-8: 1e-9 is false, while
  // both 2e-8 and -2e-8 are true.
  EXPECT_FALSE(GlobalValue(1e-9).AsBool());
  EXPECT_TRUE(GlobalValue(2e-8).AsBool());
  EXPECT_TRUE(GlobalValue(-2e-8).AsBool());
  EXPECT_TRUE(GlobalValue(1e-8).AsBool());  // the single-precision constant is a little smaller
  // A text with no leading digits reads as 0 and is therefore false.
  EXPECT_FALSE(GlobalValue("abc").AsBool());

  // AsInt64 truncates toward zero (2.9 gives 2, -2.9 gives -2), clamps values out of range to the
  // int64 limits and maps NaN to 0.
  EXPECT_EQ(GlobalValue(2.9).AsInt64(), 2);
  EXPECT_EQ(GlobalValue(-2.9).AsInt64(), -2);
  EXPECT_EQ(GlobalValue(1e300).AsInt64(), INT64_MAX);
  EXPECT_EQ(GlobalValue(-1e300).AsInt64(), INT64_MIN);
  EXPECT_EQ(GlobalValue(std::numeric_limits<double>::quiet_NaN()).AsInt64(), 0);
}

TEST(GlobalVarTest, BindingsFollowTheDeclarationAndEveryAssignment) {
  // A name alone makes a binding; the declaration below adds the default and the storage. All
  // bindings of a name share one value, whether they were created before or after the declaration.
  GlobalVar early("gv_bind_order");
  EXPECT_EQ(early.Value().GetType(), GlobalValue::kNone);
  EXPECT_EQ(early.Flag(), 1);
  {
    GlobalVar declared("gv_bind_order", 5, NoStorageId());
    EXPECT_EQ(declared.Flag(), 0);
    EXPECT_EQ(early.Value().AsInt64(), 5);  // the default reaches an earlier binding

    declared.SetInt(7);
    GlobalVar late("gv_bind_order");
    EXPECT_EQ(late.Value().AsInt64(), 7);  // a later binding takes the current value

    // An assignment through any binding replaces both the value and its type, here turning a
    // number into a string, for the declaration and for every other binding.
    late.SetWString(L"seen");
    EXPECT_EQ(Text(declared.Value()), "seen");
    EXPECT_EQ(Text(early.Value()), "seen");
    EXPECT_EQ(declared.Value().GetType(), GlobalValue::kString);

    // Assigning by name reaches all three objects, and the registry's own lookup returns the same
    // value.
    Registry().SetValueByName("gv_bind_order", GlobalValue(3.5));
    for (const GlobalVar* var : {&early, &declared, &late}) {
      EXPECT_DOUBLE_EQ(var->Value().AsDouble(), 3.5);
    }
    EXPECT_DOUBLE_EQ(Registry().GetValueByName("gv_bind_order").AsDouble(), 3.5);
  }
  // The declaration is gone; the binding keeps the name known but without a storage.
  EXPECT_FALSE(Registry().BelongsTo("gv_bind_order", NoStorageId()));
  // With no declaration left, the lookup by name gives an empty kNone value, even though the early
  // binding still exists.
  EXPECT_EQ(Registry().GetValueByName("gv_bind_order").GetType(), GlobalValue::kNone);
}

// Counts calls of CountChange; the test that reads it resets it first.
int g_changes = 0;
void CountChange(const nstl::string&, const GlobalValue&) { ++g_changes; }

TEST(GlobalVarTest, OnlyAnOwnerRegisteredWithACallbackIsCalledBack) {
  g_changes = 0;
  {
    // A declared variable owns the name: a second registration with a callback does not
    // give the name that callback.
    GlobalVar declared("gv_callback_declared", 1, NoStorageId());
    // The four-argument form registers a name with a value and a change callback. Here it meets an
    // existing declaration, so only its value is used.
    GlobalVar dynamic(nstl::string("gv_callback_declared"), GlobalValue(2), NoStorageId(),
                      CountChange);
    EXPECT_EQ(declared.Value().AsInt64(), 2);  // the registration value reaches the owner
    declared.SetInt(3);
    Registry().SetValueByName("gv_callback_declared", GlobalValue(4));
    // Neither a direct SetInt on the owner nor an assignment by name calls CountChange, because
    // the owner was registered without it.
    EXPECT_EQ(g_changes, 0);
  }
  {
    // This time the registration that carries the callback comes first, so it owns the name.
    GlobalVar owner(nstl::string("gv_callback_dynamic"), GlobalValue(1), NoStorageId(),
                    CountChange);
    GlobalVar binding("gv_callback_dynamic");
    // An assignment through the plain binding calls the owner's callback once, taking the count
    // from 0 to 1.
    binding.SetInt(5);
    EXPECT_EQ(g_changes, 1);
    // Through the name, every bound object's own setter runs: once per object.
    Registry().SetValueByName("gv_callback_dynamic", GlobalValue(6));
    // Two bound objects each add one: 1 + 2 = 3.
    EXPECT_EQ(g_changes, 3);
    EXPECT_EQ(owner.Value().AsInt64(), 6);
  }
  // Once both objects have left scope, the name is no longer registered.
  EXPECT_FALSE(Registry().IsRegistered("gv_callback_dynamic"));
}

TEST(GlobalVarTest, LookupsByName) {
  // An unknown name gives an empty kNone value, whose text is "0".
  EXPECT_EQ(Registry().GetValueByName("gv_no_such_name").GetType(), GlobalValue::kNone);
  EXPECT_EQ(Text(Registry().GetValueByName("gv_no_such_name")), "0");
  Registry().SetValueByName("gv_no_such_name", GlobalValue(1));  // nothing to assign
  EXPECT_FALSE(Registry().IsRegistered("gv_no_such_name"));

  // A binding alone registers no name. Assigning by name then finds no storage to write to, so the
  // binding stays kNone.
  GlobalVar binding("gv_bound_only");
  EXPECT_FALSE(Registry().IsRegistered("gv_bound_only"));
  Registry().SetValueByName("gv_bound_only", GlobalValue(1));  // no declaration: no storage
  EXPECT_EQ(binding.Value().GetType(), GlobalValue::kNone);

  // A declaration with a wide default in the launcher storage registers the name, and the name
  // belongs to that storage only.
  GlobalVar declared("gv_declared", L"x", LauncherStorageId());
  EXPECT_TRUE(Registry().IsRegistered("gv_declared"));
  EXPECT_TRUE(Registry().BelongsTo("gv_declared", LauncherStorageId()));
  EXPECT_FALSE(Registry().BelongsTo("gv_declared", GlobalStorageId()));

  nstl::vector<nstl::string> names;
  Registry().ListNames(LauncherStorageId(), &names);
  bool listed = false;
  // The scan does not rely on the order of the listed names.
  for (const nstl::string& name : names) listed = listed || name == "gv_declared";
  EXPECT_TRUE(listed);
  // A null output vector makes ListNames warn about the empty parameter.
  EXPECT_TRUE(IsWarning(Captured([] { Registry().ListNames(NoStorageId(), nullptr); }),
                        "global_var.cpp", "empty param"));
}

// Handler that appends the command's name and a semicolon to the std::string passed in as its
// parameter.
void Record(const CommandArgs& args, void* parameter) {
  static_cast<std::string*>(parameter)->append(args.name.c_str()).append(";");
}
// Only the address is used, as the filter argument that GlobalCommand requires to be non-null; the
// last command test shows the warning when it is null.
const char kFilter = 0;

TEST(GlobalCommandTest, NamesOfVariablesAndCommandsDoNotMix) {
  std::string calls;
  std::string out = Captured([&] {
    // hostPort is a declared variable (see the defaults test), so a command with that name is
    // refused with a warning and stays unregistered.
    GlobalCommand command("hostPort", Record, &calls, &kFilter);
    EXPECT_FALSE(command.IsRegistered());
  });
  EXPECT_TRUE(IsWarning(out, "global_var.cpp",
                        "can't register global command with same name as var: hostPort"));

  out = Captured([] {
    // As the warnings show, both alias and noalias are already command names, so neither a
    // declaration nor a plain binding of them gets bound.
    GlobalVar declared("alias", 1, NoStorageId());
    EXPECT_FALSE(declared.IsBound());
  });
  EXPECT_TRUE(IsWarning(out, "global_var.cpp",
                        "can't register global var with same name as command: alias"));
  out = Captured([] {
    GlobalVar binding("noalias");
    EXPECT_FALSE(binding.IsBound());
  });
  EXPECT_TRUE(IsWarning(out, "global_var.cpp",
                        "can't register global var with same name as command: noalias"));
  // The refused declaration leaves no variable registered under the command's name.
  EXPECT_FALSE(Registry().IsRegistered("alias"));
}

// Logs the command name in brackets, so the test can see which handler ran and what args it got.
void AppendA(const CommandArgs& args, void* log) {
  *static_cast<std::string*>(log) += "a(" + std::string(args.name.c_str()) + ")";
}
void AppendB(const CommandArgs&, void* log) { *static_cast<std::string*>(log) += "b"; }

TEST(GlobalCommandTest, HandlersRunInRegistrationOrder) {
  std::string log;
  CommandArgs args;
  args.name = "gv_command";
  // With no handler for the name, ExecuteCommand returns false.
  EXPECT_FALSE(Registry().ExecuteCommand(args));
  {
    GlobalCommand a("gv_command", AppendA, &log, &kFilter);
    GlobalCommand b("gv_command", AppendB, &log, &kFilter);
    // Both handlers run, a before b, with the same args, and the call returns true.
    EXPECT_TRUE(Registry().ExecuteCommand(args));
    EXPECT_EQ(log, "a(gv_command)b");

    // Registering an object that is already registered only warns.
    EXPECT_TRUE(IsWarning(Captured([&] { a.Register(); }), "global_var.cpp",
                          "global command already registered: gv_command"));
  }
  EXPECT_FALSE(Registry().ExecuteCommand(args));  // unregistered with the objects

  std::string out = Captured([] {
    // A null handler or a null filter each makes the constructor refuse registration, with its own
    // warning naming the command.
    GlobalCommand noHandler("gv_bad_command", nullptr, nullptr, &kFilter);
    GlobalCommand noFilter("gv_bad_command", AppendB, nullptr, nullptr);
  });
  EXPECT_NE(out.find("empty pHandler param for global command: gv_bad_command"), std::string::npos);
  EXPECT_NE(out.find("empty pFilter param for global command: gv_bad_command"), std::string::npos);
  EXPECT_EQ(out.find("unregister"), std::string::npos);  // refused objects leave quietly
}

TEST(GlobalRegistratorTest, ReportsNamesNeverDeclaredAndEntriesLeftAtTheEnd) {
  // A registry of its own, so that its first assignment and its destruction can be watched.
  GlobalVar var("gv_local_registry_var");
  // Created on the heap so that its deletion can run inside Captured. The binding made next is
  // never undone, and that is what the destructor reports.
  auto* registry = new GlobalRegistrator;
  // Binding a name that nothing declared returns an empty kNone value.
  EXPECT_EQ(registry->BindVar(&var, "undeclared").GetType(), GlobalValue::kNone);
  // The first assignment on this registry reports the undeclared name; the repeat on the next line
  // stays silent.
  EXPECT_TRUE(IsWarning(Captured([&] { registry->SetValue(&var, "undeclared"); }), "global_var.cpp",
                        "Unregistered global var: undeclared"));
  EXPECT_EQ(Captured([&] { registry->SetValue(&var, "undeclared"); }), "");  // once only
  // Assigning under a name this object never bound warns that the name is not found.
  EXPECT_TRUE(IsWarning(Captured([&] { registry->SetValue(&var, "other"); }), "global_var.cpp",
                        "global var: other not found"));
  EXPECT_TRUE(IsWarning(Captured([&] { registry->UnbindVar(&var, "other"); }), "global_var.cpp",
                        "can't unbind unknown global var: other"));
  // Binding the same object to the same name a second time warns.
  EXPECT_TRUE(IsWarning(Captured([&] { registry->BindVar(&var, "undeclared"); }), "global_var.cpp",
                        "global var: undeclared already binded"));
  EXPECT_TRUE(IsWarning(Captured([&] { delete registry; }), "global_var.cpp",
                        "not all global vars were unregistered"));
}

// Checks the variables the program itself declares: their defaults, types and storages, read only
// through the registry.
TEST(GlobalVarsTest, DeclaredDefaultsAndStorages) {
  struct Case {
    const char* name;
    GlobalValue::Type type;
    double number;
    const char* text;
    StorageId storage;
  };
  const Case cases[] = {
      {"hostIP", GlobalValue::kString, 127, "127.0.0.1", LauncherStorageId()},
      {"hostPath", GlobalValue::kString, 0, "/patch/", LauncherStorageId()},
      {"hostPort", GlobalValue::kNumber, 9326, "9326", LauncherStorageId()},
      {"hostType", GlobalValue::kString, 0, "http", LauncherStorageId()},
      {"hostTimeout", GlobalValue::kNumber, 30000, "30000", LauncherStorageId()},
      {"chnSrvlistUrl", GlobalValue::kString, 0, "", LauncherStorageId()},
      {"use_crash_report", GlobalValue::kNumber, 1, "1", GlobalStorageId()},
      {"launcherLogin", GlobalValue::kString, 0, "", GlobalStorageId()},
      {"screenshot_dir", GlobalValue::kString, 0, "../Personal/Screenshots/", GlobalStorageId()},
      {"gfxResolution", GlobalValue::kString, 1280, "1280x1024", GlobalStorageId()},
      {"launcherPatchSaveSize", GlobalValue::kNumber, 1000, "1000", GlobalStorageId()},
      {"prepatch_limit_active", GlobalValue::kNumber, 20, "20", GlobalStorageId()},
      {"prepatch_limit_run", GlobalValue::kNumber, 100, "100", GlobalStorageId()},
      {"gfx_shadow_quality", GlobalValue::kNumber, 3, "3", GlobalStorageId()},
      {"gfx_simple_astral", GlobalValue::kNumber, 4, "4", GlobalStorageId()},
      {"override_hash_addler", GlobalValue::kNumber, 2147483647, "2.14748e+09", GlobalStorageId()},
      {"prepatch_ready", GlobalValue::kString, 0, "", GlobalStorageId()},
      {"ludovane_project_id_auto_detect", GlobalValue::kNumber, 1, "1", NoStorageId()},
      {"logEnabled", GlobalValue::kNumber, 0, "0", NoStorageId()},
      {"uploadLimit", GlobalValue::kNumber, 1048576, "1.04858e+06", NoStorageId()},
      {"torrentLocalDiscovery", GlobalValue::kNumber, 1, "1", NoStorageId()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Registry().IsRegistered(c.name));
    EXPECT_TRUE(Registry().BelongsTo(c.name, c.storage));
    GlobalValue value = Registry().GetValueByName(c.name);
    EXPECT_EQ(value.GetType(), c.type);
    EXPECT_DOUBLE_EQ(value.AsDouble(), c.number);
    EXPECT_EQ(Text(value), c.text);
  }
  nstl::vector<nstl::string> personal;
  nstl::vector<nstl::string> launcher;
  nstl::vector<nstl::string> none;
  Registry().ListNames(GlobalStorageId(), &personal);
  Registry().ListNames(LauncherStorageId(), &launcher);
  Registry().ListNames(NoStorageId(), &none);
  // The two exact counts cover every name declared in those storages, more than the table lists;
  // for names without a storage only a lower bound is checked.
  EXPECT_EQ(personal.size(), 34u);
  EXPECT_EQ(launcher.size(), 6u);
  EXPECT_GE(none.size(), 5u);
}

}  // namespace
