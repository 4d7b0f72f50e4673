#pragma once
// "name = value" configuration files bound to the global variables of one storage id.
//
// One statement per line, UTF-8 with an optional byte-order mark, LF or CR LF line ends:
//   ; comment      # comment      // comment
//   name = "text"   (no escapes; a missing closing quote is tolerated)
//   name = true     (exactly true or false)
//   name = 12.5     (read in the "C" locale; trailing characters are ignored)
//   command arguments...   (a registered command, or an alias expanded once)

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "basic/global_var.h"
#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

// Kinds of value a configuration file can create a variable with.
namespace Global {
struct Bool {
  using Type = bool;
};
struct Double {
  using Type = double;
};
struct WString {
  using Type = nstl::wstring;
};
}  // namespace Global

// Owns one variable that a configuration file created; releasing it unbinds and unregisters
// the variable.
class IVarWrap : public RefCounter {
 public:
  virtual GlobalVar& Var() = 0;

 protected:
  ~IVarWrap() override = default;
};

namespace StorageLoader {

template <class Kind>
class VarWrap final : public IVarWrap {
 public:
  VarWrap(const nstl::string& name, const typename Kind::Type& value, StorageId storage)
      : var_(name, GlobalValue(value), storage, &IgnoreChange) {}
  GlobalVar& Var() override { return var_; }

 private:
  ~VarWrap() override = default;
  static void IgnoreChange(const nstl::string&, const GlobalValue&) {}

  GlobalVar var_;
};

}  // namespace StorageLoader

namespace Config {

// The longest line a reader delivers. A longer one is consumed and reported as failed, never
// handed on in pieces.
constexpr size_t kMaxLineBytes = 16u << 20;

class ILineReader : public RefCounter {
 public:
  // False when there is no further line. `failed` is set for a line that cannot be used (not
  // UTF-8, or longer than kMaxLineBytes); `line` is then empty.
  virtual bool ReadLine(bool* failed, nstl::wstring* line) = 0;

 protected:
  ~ILineReader() override = default;
};

// Lines end at LF; a CR before it and a byte-order mark at the start of a line are dropped.
class FileLineReader final : public ILineReader {
 public:
  // Null when the file cannot be opened.
  static Strong<ILineReader> Open(const nstl::string& path);
  bool ReadLine(bool* failed, nstl::wstring* line) override;

 private:
  explicit FileLineReader(FILE* file) : file_(file) {}
  ~FileLineReader() override;
  FILE* file_;
};

// Over a memory block that must outlive the reader. Lines end at LF, CR or CR LF; a
// byte-order mark at the start of a line is dropped.
class MemStreamLineReader final : public ILineReader {
 public:
  // Null for a null block or a zero length.
  static Strong<ILineReader> Create(const void* data, size_t size);
  bool ReadLine(bool* failed, nstl::wstring* line) override;

 private:
  MemStreamLineReader(const char* data, size_t size) : data_(data), size_(size) {}
  ~MemStreamLineReader() override = default;
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

class ILineWriter : public RefCounter {
 public:
  virtual void WriteLine(const nstl::wstring& line) = 0;

 protected:
  ~ILineWriter() override = default;
};

// Writes UTF-8 with a byte-order mark and CR LF line ends into a temporary file beside the
// target; Commit puts it in place in one rename, so a crash or a full disk leaves the old file
// whole. Released without a successful Commit, the temporary file is removed.
class FileLineWriter final : public ILineWriter {
 public:
  // Never null; IsOpen tells whether the temporary file could be made.
  static Strong<FileLineWriter> Create(const nstl::string& path);
  // CR, LF and NUL inside `line` are dropped: one call is one line of the file.
  void WriteLine(const nstl::wstring& line) override;
  // Flushes to the disk and renames over the target. False (target untouched) when anything
  // failed to be written.
  bool Commit();
  bool IsOpen() const { return file_ != nullptr; }
  // The errno of the first failure; 0 while nothing failed.
  int Error() const { return error_; }

 private:
  explicit FileLineWriter(const nstl::string& path);
  ~FileLineWriter() override;
  void Discard();
  // Keeps the first failure's errno.
  void Fail();

  nstl::string path_;
  nstl::string temp_path_;
  FILE* file_ = nullptr;
  int error_ = 0;
};

}  // namespace Config

// One line of a configuration file, split.
struct ConfigLine {
  nstl::wstring text;  // trimmed of blanks, tabs, CR and LF
  bool skip = false;   // empty or a comment
  bool assignment = false;
  nstl::wstring name;
  nstl::wstring value;                 // the value of an assignment, or the rest of a command line
  nstl::vector<nstl::wstring> tokens;  // of the value or rest

  static ConfigLine Parse(const nstl::wstring& text);
};

class ConfigStorage {
 public:
  explicit ConfigStorage(StorageId storage);
  ~ConfigStorage();
  ConfigStorage(const ConfigStorage&) = delete;
  ConfigStorage& operator=(const ConfigStorage&) = delete;

  // Remembers `path` (for Save) and loads it; a file that cannot be opened changes nothing.
  // `mode` has no effect.
  void LoadFile(const nstl::string& path, int mode = 0);
  // The same text from memory. False when no path was ever given to LoadFile, for an empty
  // block, or when ReadAll reports a fault.
  bool LoadBuffer(const void* data, size_t size);
  // Writes every variable of this storage, sorted by name, to the remembered path. False (the
  // old file kept) when it cannot be written; `cause` then gets the system's text for why.
  bool Save(nstl::string* cause = nullptr);

  // True when at least one line was read and every line succeeded; a failing line does not
  // stop the others.
  bool ReadAll(Config::ILineReader* reader);
  bool ParseLine(const nstl::wstring& text, bool allowAlias);
  bool ApplyLine(const ConfigLine& line, bool allowAlias);
  // A quoted text, true or false, or a number; false when it is none of them.
  bool ParseValue(const nstl::string& name, const nstl::wstring& value);
  // Assign a variable of this storage by name, or create one (see the .cpp). False when a new
  // variable was refused (a command has that name).
  bool SetWString(const nstl::string& name, const nstl::wstring& text);
  bool SetBool(const nstl::string& name, bool value);
  bool SetDouble(const nstl::string& name, double value);

  StorageId Storage() const { return storage_; }
  const nstl::string& Path() const { return path_; }

 private:
  template <class Kind>
  bool Set(const nstl::string& name, const typename Kind::Type& value);

  StorageId storage_;
  nstl::vector<Strong<IVarWrap>> vars_;
  nstl::string path_;
};
