/*
 * Tests ConfigStorage against a storage id of the tests' own: single lines parsed into values,
 * lines split into name, value and tokens, loading from files and from memory, saving, aliases and
 * commands, and how failures are reported. Variables live in the process-wide GlobalRegistrator,
 * so each test registers its own cs_-prefixed names, and Restore puts back program variables a
 * test loads over. Each fixture test gets a fresh TempDir and storage. LoadBuffer refuses input
 * until LoadFile has given the storage a path, which is why SetPath comes first in many tests.
 */
#include "basic/config_storage.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "basic/global_var.h"
#include "support/temp_dir.h"
#include "support/warning_capture.h"
#include "support/wide_text.h"

namespace {

using TestSupport::Captured;
using TestSupport::IsWarning;
using TestSupport::TempDir;
using TestSupport::Wide;

// The UTF-8 byte order mark: Save writes it first, and loading skips it, even at the start of a
// later line.
const std::string kBom = "\xEF\xBB\xBF";

// A storage of the tests' own, so that nothing here touches the program's files or settings.
StorageId TestStorage() {
  // Only the address matters: it is a StorageId that no other storage can share.
  static char id = 1;
  return &id;
}

// One registry for the whole process, so a name registered here is seen by every later test in the
// run.
GlobalRegistrator& Registry() { return GlobalRegistrator::Instance(); }

// GetString and GetValueByName give nstl types; copying into std::string lets gtest compare and
// print them. Text(GlobalValue(wide)) is also how wide text is narrowed for messages.
std::string Text(const GlobalValue& value) { return value.GetString().c_str(); }
std::string TextOf(const char* name) { return Text(Registry().GetValueByName(name)); }
double NumberOf(const char* name) { return Registry().GetValueByName(name).AsDouble(); }

// Puts a registered variable back as it was when the test ends.
class Restore {
 public:
  // Copies the value at construction and sets it back by name in the destructor, after everything
  // else in the test has run.
  explicit Restore(const char* name) : name_(name), saved_(Registry().GetValueByName(name)) {}
  ~Restore() { Registry().SetValueByName(name_, saved_); }

 private:
  nstl::string name_;
  GlobalValue saved_;
};

class ConfigStorageTest : public testing::Test {
 protected:
  // Gives the storage a path, so that LoadBuffer works and Save has a target.
  void SetPath(const std::string& name = "Global.cfg") {
    // The file need not exist: LoadFile still records the path, as the tests that save to a
    // never-written Global.cfg show.
    storage_.LoadFile(nstl::string((dir_ / name).c_str()));
  }
  bool Load(const std::string& text) { return storage_.LoadBuffer(text.data(), text.size()); }

  TempDir dir_;
  // Bound to TestStorage, so Save writes the variables registered with that id and not the
  // program's own.
  ConfigStorage storage_{TestStorage()};
};

// Each case feeds one line to ParseLine. A number is read from its leading digits (12abc gives
// 12), only lowercase true and false count as 1 and 0, and quoted text runs to the last quote with
// no escapes. A missing closing quote is accepted. Rows marked kNone must fail and leave the value
// untouched.
TEST_F(ConfigStorageTest, ValueForms) {
  struct Case {
    const char* line;
    bool ok;
    GlobalValue::Type type;  // kNone: the value stays as it was
    double number;
    const char* text;
  };
  const Case cases[] = {
      {"cs_value = 9326", true, GlobalValue::kNumber, 9326, "9326"},
      {"cs_value = 2.5", true, GlobalValue::kNumber, 2.5, "2.5"},
      {"cs_value=3", true, GlobalValue::kNumber, 3, "3"},
      {"  cs_value \t=   7   ", true, GlobalValue::kNumber, 7, "7"},
      {"cs_value = 12abc", true, GlobalValue::kNumber, 12, "12"},
      {"cs_value = -1e3", true, GlobalValue::kNumber, -1000, "-1000"},
      {"cs_value = 1", true, GlobalValue::kNumber, 1, "1"},
      {"cs_value = true", true, GlobalValue::kNumber, 1, "1"},
      {"cs_value = false", true, GlobalValue::kNumber, 0, "0"},
      {"cs_value = \"1920x1080\"", true, GlobalValue::kString, 1920, "1920x1080"},
      {"cs_value = \"abc", true, GlobalValue::kString, 0, "abc"},
      {"cs_value = \"\"", true, GlobalValue::kString, 0, ""},
      {"cs_value = \"", true, GlobalValue::kString, 0, ""},
      {"cs_value = \"a \"b\" c \"", true, GlobalValue::kString, 0, "a \"b\" c "},
      {"cs_value = \"x\\ny\"", true, GlobalValue::kString, 0, "x\\ny"},  // no escapes
      {"cs_value = True", false, GlobalValue::kNone, 0, ""},
      {"cs_value = abc", false, GlobalValue::kNone, 0, ""},
      {"cs_value =", false, GlobalValue::kNone, 0, ""},
  };
  GlobalVar var("cs_value", L"before", TestStorage());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Resetting to a string each time lets a kNone row detect any change, and lets the type check
    // show the parse really set a number.
    var.SetWString(L"before");
    EXPECT_EQ(storage_.ParseLine(Wide(c.line), true), c.ok);
    if (c.type == GlobalValue::kNone) {
      EXPECT_EQ(Text(var.Value()), "before");
      continue;
    }
    EXPECT_EQ(var.Value().GetType(), c.type);
    EXPECT_DOUBLE_EQ(var.Value().AsDouble(), c.number);
    EXPECT_EQ(Text(var.Value()), c.text);
  }
}

TEST_F(ConfigStorageTest, LinesSplitIntoNameValueAndTokens) {
  // Brackets, parentheses and braces become tokens of their own, while a quoted run stays one
  // token with its quotes. The value is the text after the name, without its trailing blanks.
  ConfigLine line = ConfigLine::Parse(L"  cmd a [b c](d) \"e f\" {g}\t");
  EXPECT_FALSE(line.skip);
  EXPECT_FALSE(line.assignment);
  EXPECT_EQ(line.name, L"cmd");
  EXPECT_EQ(line.value, L"a [b c](d) \"e f\" {g}");
  const wchar_t* expected[] = {L"a", L"[", L"b",       L"c", L"]", L"(",
                               L"d", L")", L"\"e f\"", L"{", L"g", L"}"};
  ASSERT_EQ(line.tokens.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(line.tokens[i], expected[i]) << i;

  // With an equals sign the name ends at it; blanks after it are dropped from the value.
  line = ConfigLine::Parse(L"name= \"a (b)\" x");
  EXPECT_TRUE(line.assignment);
  EXPECT_EQ(line.name, L"name");
  EXPECT_EQ(line.value, L"\"a (b)\" x");
  ASSERT_EQ(line.tokens.size(), 2u);
  EXPECT_EQ(line.tokens[0], L"\"a (b)\"");

  line = ConfigLine::Parse(L"lonely");
  EXPECT_EQ(line.name, L"lonely");
  EXPECT_TRUE(line.value.empty());
  EXPECT_TRUE(line.tokens.empty());

  // Lines whose first non-blank text is a semicolon, a hash or two slashes are skipped, as are
  // empty and all-blank lines.
  for (const wchar_t* comment : {L"; x = 1", L"# x = 1", L"// x = 1", L"", L" \t ", L"\t;x"}) {
    EXPECT_TRUE(ConfigLine::Parse(comment).skip) << Text(GlobalValue(comment));
  }
  // One slash alone is not a comment marker.
  EXPECT_FALSE(ConfigLine::Parse(L"/x = 1").skip);
}

// Four encodings of the same two settings: LF, CRLF with a BOM, a second BOM at a line start, and
// lone CRs. Each is loaded from its file and from memory. Both variables are reset before every
// load, so a value left from the previous round cannot pass.
TEST_F(ConfigStorageTest, CommentsBlankLinesBomAndLineEndsLoadAlike) {
  GlobalVar a("cs_form_a", 0, TestStorage());
  GlobalVar b("cs_form_b", L"", TestStorage());
  const std::string variants[] = {
      "; settings\ncs_form_a = 5\n\n# b\n   \n// c\ncs_form_b = \"x y\"\n",
      kBom + "; settings\r\ncs_form_a = 5\r\n\r\n# b\r\n   \r\n// c\r\ncs_form_b = \"x y\"\r\n",
      kBom + "; settings\r\ncs_form_a = 5\r\n" + kBom + "cs_form_b = \"x y\"",
      "cs_form_a = 5\rcs_form_b = \"x y\"\r",
  };
  for (size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE(i);
    const std::string& bytes = variants[i];
    std::string path = dir_.Write(std::string("v").append(std::to_string(i)).append(".cfg"), bytes);
    for (bool fromMemory : {false, true}) {
      a.SetInt(0);
      b.SetWString(L"");
      if (fromMemory) {
        EXPECT_TRUE(Load(bytes));
      } else {
        storage_.LoadFile(nstl::string(path.c_str()));
      }
      EXPECT_EQ(a.Value().AsInt64(), 5) << fromMemory;
      // A lone CR ends a line only in memory; a file is split at LF.
      bool loneCr = i == std::size(variants) - 1;
      EXPECT_EQ(Text(b.Value()), loneCr && !fromMemory ? "" : "x y") << fromMemory;
    }
  }
}

// A bad line makes the whole load return false, but the lines before and after it are still
// applied. The name on the bad line is not registered.
TEST_F(ConfigStorageTest, ABadLineFailsAndTheRestLoads) {
  GlobalVar a("cs_bad_a", 0, TestStorage());
  GlobalVar c("cs_bad_c", 0, TestStorage());
  // Fails even though the text is valid, because the storage has no path yet.
  EXPECT_FALSE(Load("cs_bad_a = 1"));  // no path yet
  SetPath();
  // An empty buffer counts as a failed load.
  EXPECT_FALSE(Load(""));
  EXPECT_FALSE(Load("cs_bad_a = 1\ncs_bad_b = oops\ncs_bad_c = 3\n"));
  EXPECT_EQ(a.Value().AsInt64(), 1);
  EXPECT_EQ(c.Value().AsInt64(), 3);
  EXPECT_FALSE(Registry().IsRegistered("cs_bad_b"));
  EXPECT_TRUE(Load("cs_bad_a = 2\n; only good lines\n"));
  EXPECT_EQ(a.Value().AsInt64(), 2);
  // Not UTF-8: the line is not applied at all.
  EXPECT_FALSE(Load("cs_bad_a = \"\xE9t\xE9\"\ncs_bad_c = 4\n"));
  EXPECT_EQ(a.Value().AsInt64(), 2);
  // The next line still applies: only the line that is not UTF-8 is dropped.
  EXPECT_EQ(c.Value().AsInt64(), 4);
}

TEST_F(ConfigStorageTest, CommandsVariablesAndUnknownWords) {
  SetPath();
  // A command line that names a variable is refused; an unknown command is harmless.
  EXPECT_FALSE(storage_.ParseLine(L"hostPort 5", true));
  // The refused line leaves the variable as it was.
  EXPECT_EQ(NumberOf("hostPort"), 9326);
  EXPECT_TRUE(storage_.ParseLine(L"cs_no_such_command x y", true));

  // An assignment to a command's name would make a variable of it: refused with the warning.
  bool ok = true;
  std::string out = Captured([&] { ok = storage_.ParseLine(L"alias = 5", true); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(IsWarning(out, "global_var.cpp",
                        "can't register global var with same name as command: alias"));
  // An assignment with no name fails.
  EXPECT_FALSE(storage_.ParseLine(L"= 5", true));
}

// Logs the command name, the rest of the line, the whole line and each token, joined by bars and
// ended by a semicolon, so one string shows how an alias's text was combined with the caller's
// words.
void RecordArgs(const CommandArgs& args, void* parameter) {
  std::string& log = *static_cast<std::string*>(parameter);
  log.append(args.name.c_str()).append("|").append(Text(GlobalValue(args.rest)));
  log.append("|").append(Text(GlobalValue(args.line)));
  for (const nstl::wstring& token : args.tokens) log.append("|").append(Text(GlobalValue(token)));
  log += ";";
}
const char kFilter = 0;

TEST_F(ConfigStorageTest, Aliases) {
  std::string log;
  GlobalCommand record("cs_record", RecordArgs, &log, &kFilter);

  // The text after the equals sign is trimmed only at its ends.
  EXPECT_TRUE(storage_.ParseLine(L"alias cs_x = a  b ", true));
  EXPECT_EQ(Registry().GetAlias("cs_x"), L"a  b");  // blanks inside the text stay
  EXPECT_TRUE(storage_.ParseLine(L"alias cs_x = c", true));
  EXPECT_EQ(Registry().GetAlias("cs_x"), L"c");  // replaced
  EXPECT_TRUE(storage_.ParseLine(L"alias cs_y a", true));
  // Both this line and the one before return true without making an alias: one has no equals sign,
  // the other no text.
  EXPECT_TRUE(storage_.ParseLine(L"alias cs_z =", true));
  EXPECT_FALSE(Registry().HasAlias("cs_y"));
  EXPECT_FALSE(Registry().HasAlias("cs_z"));
  EXPECT_TRUE(storage_.ParseLine(L"noalias cs_x", true));
  EXPECT_FALSE(Registry().HasAlias("cs_x"));

  // An alias runs its text with the rest of the line.
  EXPECT_TRUE(storage_.ParseLine(L"alias cs_go = cs_record one", true));
  EXPECT_TRUE(storage_.ParseLine(L"cs_go two (3)", true));
  // Trace: the alias text "cs_record one" plus the caller's " two (3)" gives the line "cs_record
  // one two (3)". The rest after the name is "one two (3)", and the tokens are one, two, (, 3 and
  // ).
  EXPECT_EQ(log, "cs_record|one two (3)|cs_record one two (3)|one|two|(|3|);");

  // One level only: an alias naming another alias is not expanded again.
  log.clear();
  EXPECT_TRUE(storage_.ParseLine(L"alias cs_outer = cs_go", true));
  EXPECT_TRUE(storage_.ParseLine(L"cs_outer z", true));
  EXPECT_EQ(log, "");

  // An alias may stand for noalias.
  EXPECT_TRUE(storage_.ParseLine(L"alias cs_g = noalias", true));
  // Expands to "noalias cs_go", which removes cs_go but leaves cs_outer.
  EXPECT_TRUE(storage_.ParseLine(L"cs_g cs_go", true));
  EXPECT_FALSE(Registry().HasAlias("cs_go"));
  EXPECT_TRUE(Registry().HasAlias("cs_outer"));

  // cs_x and cs_go are already gone through noalias; the remaining aliases are removed so the
  // shared registry is left as it was.
  for (const char* name : {"cs_outer", "cs_g"}) Registry().RemoveAlias(name);
}

// Save writes the storage's variables together with names read from its file that nothing
// registered, such as cs_save_unknown and cs_save_B. They are sorted by byte value, so uppercase B
// comes before lowercase a. Numbers are written bare and text quoted, with é as UTF-8.
// cs_save_other belongs to NoStorageId and is left out, though it took the file's value.
TEST_F(ConfigStorageTest, SaveWritesSortedUtf8LinesAndKeepsUnknownNames) {
  GlobalVar b("cs_save_b", 1, TestStorage());
  GlobalVar a("cs_save_a", L"text \u00e9", TestStorage());
  GlobalVar ab("cs_save_ab", 2.5, TestStorage());
  GlobalVar other("cs_save_other", 1, NoStorageId());
  std::string path = dir_.Write("Global.cfg", kBom +
                                                  "cs_save_unknown = 5\r\n"
                                                  "cs_save_B = \"upper\"\r\n"
                                                  "cs_save_other = 7\r\n");
  storage_.LoadFile(nstl::string(path.c_str()));
  // A name owned elsewhere takes the value but stays in its own storage.
  EXPECT_EQ(other.Value().AsInt64(), 7);
  EXPECT_TRUE(Registry().BelongsTo("cs_save_other", NoStorageId()));

  ASSERT_TRUE(storage_.Save());
  EXPECT_EQ(TempDir::Read(path), kBom +
                                     "cs_save_B = \"upper\"\r\n"
                                     "cs_save_a = \"text \xC3\xA9\"\r\n"
                                     "cs_save_ab = 2.5\r\n"
                                     "cs_save_b = 1\r\n"
                                     "cs_save_unknown = 5\r\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);

  // Round trip.
  a.SetWString(L"changed");
  ab.SetInt(0);
  storage_.LoadFile(nstl::string(path.c_str()));
  EXPECT_EQ(Text(a.Value()), "text \xC3\xA9");
  EXPECT_DOUBLE_EQ(ab.Value().AsDouble(), 2.5);
  // The name only the file knew can be read back through the registry after the reload.
  EXPECT_EQ(NumberOf("cs_save_unknown"), 5);
}

// The saved text shows the number format: whole numbers without decimals, six significant digits
// otherwise (0.1234567 gives 0.123457, 3.000000001 gives 3), and exponent form for large values.
// At or above 2 to the 63rd more digits are written, and only those cases are checked to read back
// exactly.
TEST_F(ConfigStorageTest, NumbersKeepTheirValue) {
  struct Case {
    double number;
    const char* text;
  };
  const Case cases[] = {
      {9326, "9326"},
      {2.5, "2.5"},
      {-3, "-3"},
      {0.1234567, "0.123457"},
      {3.000000001, "3"},
      {-2.9999999999, "-3"},
      {4294967296.0, "4294967296"},
      {1e300, "1e+300"},
      {-1.5e19, "-1.5e+19"},
      {9223372036854775808.0, "9.223372036854776e+18"},
  };
  SetPath();
  GlobalVar var("cs_number", 0, TestStorage());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    var.SetDouble(c.number);
    ASSERT_TRUE(storage_.Save());
    EXPECT_EQ(TempDir::Read(dir_ / "Global.cfg"), kBom + "cs_number = " + c.text + "\r\n");
    var.SetInt(0);
    storage_.LoadFile(storage_.Path());
    if (std::fabs(c.number) >= 9223372036854775808.0) {
      EXPECT_EQ(var.Value().AsDouble(), c.number);  // exactly
    }
  }
}

TEST_F(ConfigStorageTest, ALineBreakInATextStaysInsideItsLine) {
  SetPath();
  GlobalVar login("cs_login", L"", TestStorage());
  // 21 characters cover "bob", CR LF, "cs_injected = 1" and a final LF; then a NUL and "x" follow.
  // Save drops CR, LF and NUL, so the text stays on one line and cannot become a second statement
  // when read back.
  login.SetWString(nstl::wstring(L"bob\r\ncs_injected = 1\n", 21) + nstl::wstring(L"\0x", 2));
  ASSERT_TRUE(storage_.Save());
  EXPECT_EQ(TempDir::Read(dir_ / "Global.cfg"), kBom + "cs_login = \"bobcs_injected = 1x\"\r\n");
  storage_.LoadFile(storage_.Path());
  EXPECT_EQ(Text(login.Value()), "bobcs_injected = 1x");
  EXPECT_FALSE(Registry().IsRegistered("cs_injected"));
}

TEST_F(ConfigStorageTest, AFailedSaveKeepsTheOldFile) {
  // The target is a folder: the rename fails and nothing of the attempt stays.
  std::string target = dir_ / "Global.cfg";
  // A folder with a file inside stands where the config file should be, so saving cannot replace
  // it.
  std::filesystem::create_directory(target);
  dir_.Write("Global.cfg/inside", "old");
  storage_.LoadFile(nstl::string(target.c_str()));
  GlobalVar var("cs_failed_save", 1, TestStorage());
  bool saved = true;
  nstl::string cause;
  // Save fills cause with the system's error text and prints a warning naming the path.
  std::string out = Captured([&] { saved = storage_.Save(&cause); });
  EXPECT_FALSE(saved);
  EXPECT_STREQ(cause.c_str(), "Is a directory");
  EXPECT_NE(out.find("can't write file: " + target + ": Is a directory"), std::string::npos);
  EXPECT_EQ(TempDir::Read(dir_ / "Global.cfg/inside"), "old");
  // Only the folder remains in the directory: the attempt left no other file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);

  // Here the parent directory is missing, so the file cannot even be created.
  ConfigStorage nowhere(TestStorage());
  nowhere.LoadFile(nstl::string((dir_ / "missing/Global.cfg").c_str()));
  out = Captured([&] { saved = nowhere.Save(&cause); });
  EXPECT_FALSE(saved);
  EXPECT_STREQ(cause.c_str(), "No such file or directory");
  EXPECT_NE(out.find("can't create file: " + (dir_ / "missing/Global.cfg") +
                     ": No such file or directory"),
            std::string::npos);
}

// Saving the launcher storage writes every variable registered with LauncherStorageId, sorted, not
// only hostPort. The ones the file did not set are written with the values shown.
TEST_F(ConfigStorageTest, LauncherFileRoundTripsWithItsDefaults) {
  Restore port("hostPort");
  ConfigStorage launcher(LauncherStorageId());
  std::string path = dir_.Write("Launcher.cfg", "hostPort = 9326\n");
  launcher.LoadFile(nstl::string(path.c_str()));
  EXPECT_EQ(NumberOf("hostPort"), 9326);
  ASSERT_TRUE(launcher.Save());
  EXPECT_EQ(TempDir::Read(path), kBom +
                                     "chnSrvlistUrl = \"\"\r\n"
                                     "hostIP = \"127.0.0.1\"\r\n"
                                     "hostPath = \"/patch/\"\r\n"
                                     "hostPort = 9326\r\n"
                                     "hostTimeout = 30000\r\n"
                                     "hostType = \"http\"\r\n");
}

// A quoted resolution loads as text, and the quotes come back on save rather than the value
// turning into a number.
TEST_F(ConfigStorageTest, QuotedResolutionIsSavedWithQuotes) {
  Restore resolution("gfxResolution");
  ConfigStorage personal(GlobalStorageId());
  std::string path = dir_.Write("Global.cfg", "gfxResolution = \"1920x1080\"\n");
  personal.LoadFile(nstl::string(path.c_str()));
  EXPECT_EQ(TextOf("gfxResolution"), "1920x1080");
  ASSERT_TRUE(personal.Save());
  EXPECT_NE(TempDir::Read(path).find("\r\ngfxResolution = \"1920x1080\"\r\n"), std::string::npos);
}

TEST_F(ConfigStorageTest, NumbersIgnoreTheThreadLocale) {
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
  if (!german) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  // Installs, for this thread only, a locale whose number format differs from the C locale.
  // Everything is read while it is active and checked only after it is restored and freed.
  locale_t previous = uselocale(german);
  SetPath();
  GlobalVar var("cs_locale", 0, TestStorage());
  EXPECT_TRUE(storage_.ParseLine(L"cs_locale = 2.5", true));
  double read = var.Value().AsDouble();
  std::string text = Text(var.Value());
  bool saved = storage_.Save();
  uselocale(previous);
  freelocale(german);
  EXPECT_DOUBLE_EQ(read, 2.5);
  EXPECT_EQ(text, "2.5");
  EXPECT_TRUE(saved);
  EXPECT_EQ(TempDir::Read(dir_ / "Global.cfg"), kBom + "cs_locale = 2.5\r\n");
}

TEST_F(ConfigStorageTest, LongLinesAreOneStatement) {
  GlobalVar text("cs_long", L"", TestStorage());
  GlobalVar after("cs_after_long", 0, TestStorage());
  // 100 KiB, longer than the 64 KiB buffer the comment below refers to.
  std::string value(100 * 1024, 'a');
  // Where a reader with a 64 KiB buffer would start a new piece, the text reads as a statement.
  value.replace(65535 - 11, 17, "cs_after_long = 9");
  std::string bytes = "cs_after_long = 1\ncs_long = \"" + value + "\"\n";
  std::string path = dir_.Write("long.cfg", bytes);
  storage_.LoadFile(nstl::string(path.c_str()));
  EXPECT_EQ(text.Value().GetWString().size(), value.size());
  // The statement inside the text is not applied: cs_after_long keeps the value from the first
  // line.
  EXPECT_EQ(after.Value().AsInt64(), 1);
  text.SetWString(L"");
  EXPECT_TRUE(Load(bytes));
  EXPECT_EQ(text.Value().GetWString().size(), value.size());
  EXPECT_EQ(after.Value().AsInt64(), 1);
}

// A line longer than kMaxLineBytes still makes ReadLine return true, but with failed set, an empty
// line and a warning. Reading then goes on with the next line, and false marks the end. Both
// readers behave alike. Open on a missing file, and Create with null data or zero size, give a
// null reader.
TEST(ConfigLineReaderTest, OversizedLinesFailWhole) {
  TempDir dir;
  std::string bytes = "first\n" + std::string(Config::kMaxLineBytes + 1, 'x') + "\r\nlast\r\n";
  std::string path = dir.Write("huge.cfg", bytes);
  Strong<Config::ILineReader> readers[] = {
      Config::FileLineReader::Open(nstl::string(path.c_str())),
      Config::MemStreamLineReader::Create(bytes.data(), bytes.size())};
  for (Strong<Config::ILineReader>& reader : readers) {
    ASSERT_TRUE(reader);
    bool failed = true;
    nstl::wstring line;
    ASSERT_TRUE(reader->ReadLine(&failed, &line));
    EXPECT_FALSE(failed);
    EXPECT_EQ(line, L"first");
    std::string out = Captured([&] { EXPECT_TRUE(reader->ReadLine(&failed, &line)); });
    EXPECT_TRUE(failed);
    EXPECT_TRUE(line.empty());
    EXPECT_NE(out.find("configuration line longer than"), std::string::npos);
    ASSERT_TRUE(reader->ReadLine(&failed, &line));
    EXPECT_FALSE(failed);
    EXPECT_EQ(line, L"last");
    EXPECT_FALSE(reader->ReadLine(&failed, &line));
  }
  EXPECT_FALSE(Config::FileLineReader::Open(nstl::string((dir / "missing.cfg").c_str())));
  EXPECT_FALSE(Config::MemStreamLineReader::Create(nullptr, 3));
  EXPECT_FALSE(Config::MemStreamLineReader::Create(bytes.data(), 0));
}

}  // namespace
