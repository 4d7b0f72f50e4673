#include "basic/config_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "basic/path_util.h"
#include "basic/str_fmt.h"
#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace {

const char kBom[] = "\xEF\xBB\xBF";
const wchar_t kLineSpace[] = L" \t\r\n";

nstl::string ToAnsi(const nstl::wstring& text) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, text);
  return narrow;
}

// Turns the raw bytes of one line into text: drops a byte-order mark and checks the size and
// the UTF-8. A line that fails is delivered empty.
void DecodeLine(nstl::string* bytes, bool tooLong, bool* failed, nstl::wstring* line) {
  line->clear();
  if (tooLong) {
    DIAG_WARNF("configuration line longer than %u bytes skipped", unsigned(Config::kMaxLineBytes));
    *failed = true;
    return;
  }
  StrProc::StripBom(bytes);
  if (bytes->empty()) return;
  if (!StrProc::Utf8ToWide(line, *bytes)) {
    line->clear();
    *failed = true;
  }
}

nstl::wstring TrimEnd(const nstl::wstring& text) {
  size_t last = text.find_last_not_of(kLineSpace);
  return last == nstl::wstring::npos ? nstl::wstring() : text.substr(0, last + 1);
}

bool IsBracket(wchar_t c) {
  return c == L'[' || c == L']' || c == L'{' || c == L'}' || c == L'(' || c == L')';
}

bool IsLineSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Brackets outside quotes are tokens of their own; the rest splits at white space, except
// inside double-quoted runs (their quotes stay in the token).
nstl::vector<nstl::wstring> Tokenize(const nstl::wstring& text) {
  nstl::vector<nstl::wstring> tokens;
  nstl::wstring pending;
  bool quoted = false;
  auto flush = [&]() {
    if (!pending.empty()) tokens.push_back(pending);
    pending.clear();
  };
  for (wchar_t c : text) {
    if (c == L'"') {
      quoted = !quoted;
      pending.push_back(c);
    } else if (!quoted && IsBracket(c)) {
      flush();
      tokens.push_back(nstl::wstring(1, c));
    } else if (!quoted && IsLineSpace(c)) {
      flush();
    } else {
      pending.push_back(c);
    }
  }
  flush();
  return tokens;
}

// Integral numbers as whole numbers; those beyond the 64-bit range in the shortest form that
// reads back to the same double (truncating them to 64 bits would lose the value).
nstl::string FormatNumber(double number) {
  const double kNearlyWhole = static_cast<double>(1e-8f);
  double whole = std::floor(number);
  if (!(number - whole < kNearlyWhole)) return StrFmt::FormatA("%g", number);
  // floor, not truncation: -2.9999999999 is -3 give or take, not -2.
  if (std::fabs(whole) < 9223372036854775808.0) {
    return StrFmt::FormatA("%lld", static_cast<long long>(whole));
  }
  for (int precision = 15; precision < 17; ++precision) {
    nstl::string text = StrFmt::FormatA("%.*g", precision, number);
    if (StrProc::ParseDouble(text.c_str()) == number) return text;
  }
  return StrFmt::FormatA("%.17g", number);
}

// A value of type none gives an empty line, which is not written.
nstl::wstring FormatLine(const nstl::string& name, const GlobalValue& value) {
  switch (value.GetType()) {
    case GlobalValue::kNumber:
      return StrProc::Wide(name) + L" = " + StrProc::Wide(FormatNumber(value.AsDouble()));
    case GlobalValue::kString:
      return StrProc::Wide(name) + L" = \"" + value.GetWString() + L"\"";
    default:
      return nstl::wstring();
  }
}

}  // namespace

namespace Config {

// ---- FileLineReader

Strong<ILineReader> FileLineReader::Open(const nstl::string& path) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return nullptr;
  return Strong<ILineReader>(new FileLineReader(file));
}

FileLineReader::~FileLineReader() { std::fclose(file_); }

bool FileLineReader::ReadLine(bool* failed, nstl::wstring* line) {
  *failed = false;
  nstl::string bytes;
  char chunk[4096];
  size_t used = 0;
  bool any = false;
  bool tooLong = false;
  auto keep = [&]() {
    if (bytes.size() + used > kMaxLineBytes) {
      tooLong = true;
    } else {
      bytes.append(chunk, used);
    }
    used = 0;
  };
  for (int c; (c = getc_unlocked(file_)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (tooLong) continue;  // the rest of an oversized line is read and thrown away
    chunk[used++] = static_cast<char>(c);
    if (used == sizeof(chunk)) keep();
  }
  if (!any) return false;
  keep();
  // Files written on Windows end their lines with CR LF.
  if (!bytes.empty() && bytes[bytes.size() - 1] == '\r') bytes.resize(bytes.size() - 1);
  DecodeLine(&bytes, tooLong, failed, line);
  return true;
}

// ---- MemStreamLineReader

Strong<ILineReader> MemStreamLineReader::Create(const void* data, size_t size) {
  if (!data || !size) return nullptr;
  return Strong<ILineReader>(new MemStreamLineReader(static_cast<const char*>(data), size));
}

bool MemStreamLineReader::ReadLine(bool* failed, nstl::wstring* line) {
  *failed = false;
  line->clear();
  if (pos_ >= size_) return false;
  const char* begin = data_ + pos_;
  const char* end = StrProc::FindFirstOf(begin, data_ + size_, "\r\n");
  size_t length = static_cast<size_t>(end - begin);
  pos_ += length;
  if (pos_ < size_) {
    // CR LF is one line end, not a line end and an empty line.
    if (data_[pos_] == '\r' && pos_ + 1 < size_ && data_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
  }
  bool tooLong = length > kMaxLineBytes;
  nstl::string bytes;
  if (!tooLong) bytes.assign(begin, length);
  DecodeLine(&bytes, tooLong, failed, line);
  return true;
}

// ---- FileLineWriter

Strong<FileLineWriter> FileLineWriter::Create(const nstl::string& path) {
  return Strong<FileLineWriter>(new FileLineWriter(path));
}

FileLineWriter::FileLineWriter(const nstl::string& path) : path_(path) {
  // Beside the target, so that the final rename stays within one file system, and named as the
  // launcher's own temporary files are, so that a leftover is found at start.
  temp_path_ = PathUtil::GetDirectory(path_);
  temp_path_.append(".configXXXXXX");
  int fd = mkostemp(temp_path_.begin(), O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    DIAG_WARNF("can't create file: %s: %s", path_.c_str(), std::strerror(error_));
    temp_path_.clear();
    return;
  }
  // A file that already exists keeps its permissions; a new one is readable by all.
  struct stat old;
  fchmod(fd, stat(path_.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    error_ = errno;
    close(fd);
    Discard();
    return;
  }
  if (std::fwrite(kBom, 1, 3, file_) != 3) Fail();
}

void FileLineWriter::Fail() {
  if (!error_) error_ = errno ? errno : EIO;
}

FileLineWriter::~FileLineWriter() { Discard(); }

void FileLineWriter::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

void FileLineWriter::WriteLine(const nstl::wstring& line) {
  if (!file_) return;
  // A break or NUL inside a value would end the statement early and turn the rest of the value
  // into a statement of its own on the next load.
  nstl::wstring clean;
  clean.reserve(line.size());
  for (wchar_t c : line)
    if (c != L'\r' && c != L'\n' && c != L'\0') clean.push_back(c);
  nstl::string bytes = ToAnsi(clean);
  bytes.append("\r\n");
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail();
}

bool FileLineWriter::Commit() {
  if (!file_) return false;
  if (!error_ && (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0)) Fail();
  if (std::fclose(file_) != 0) Fail();
  file_ = nullptr;
  if (!error_ && rename(temp_path_.c_str(), path_.c_str()) != 0) Fail();
  if (error_) {
    DIAG_WARNF("can't write file: %s: %s", path_.c_str(), std::strerror(error_));
    Discard();
    return false;
  }
  temp_path_.clear();
  // Make the rename itself durable.
  nstl::string folder =
      path_.substr(0, path_.rfind('/') == nstl::string::npos ? 0 : path_.rfind('/') + 1);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace Config

// ---- ConfigLine

ConfigLine ConfigLine::Parse(const nstl::wstring& raw) {
  ConfigLine line;
  line.text = StrProc::TrimW(raw);
  const nstl::wstring& text = line.text;
  if (text.empty() || text[0] == L';' || text[0] == L'#' || text.compare(0, 2, L"//") == 0) {
    line.skip = true;
    return line;
  }
  size_t nameEnd = text.find_first_of(L" \t\r\n=");
  line.name = text.substr(0, nameEnd);
  if (nameEnd == nstl::wstring::npos) return line;  // a command without arguments
  size_t next = text.find_first_not_of(L" \t", nameEnd);
  if (next != nstl::wstring::npos && text[next] == L'=') {
    line.assignment = true;
    size_t valueStart = text.find_first_not_of(L" \t", next + 1);
    if (valueStart != nstl::wstring::npos) line.value = text.substr(valueStart);
  } else if (next != nstl::wstring::npos) {
    line.value = text.substr(next);
  }
  line.tokens = Tokenize(line.value);
  return line;
}

// ---- ConfigStorage

ConfigStorage::ConfigStorage(StorageId storage) : storage_(storage) {}

ConfigStorage::~ConfigStorage() = default;

void ConfigStorage::LoadFile(const nstl::string& path, int) {
  path_ = path;
  Strong<Config::ILineReader> reader = Config::FileLineReader::Open(path);
  if (reader) ReadAll(reader.Get());
}

bool ConfigStorage::LoadBuffer(const void* data, size_t size) {
  if (path_.empty()) return false;
  Strong<Config::ILineReader> reader = Config::MemStreamLineReader::Create(data, size);
  if (!reader) return false;
  return ReadAll(reader.Get());
}

bool ConfigStorage::Save(nstl::string* cause) {
  if (path_.empty()) {
    DIAG_WARN("can't save configuration without a path");
    if (cause) *cause = "the configuration has no file";
    return false;
  }
  Strong<Config::FileLineWriter> writer = Config::FileLineWriter::Create(path_);
  if (!writer->IsOpen()) {
    if (cause) *cause = std::strerror(writer->Error());
    return false;
  }
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  nstl::vector<nstl::string> names;
  registry.ListNames(storage_, &names);
  // Names are unique, so a plain sort gives the one byte order.
  std::sort(names.begin(), names.end(),
            [](const nstl::string& a, const nstl::string& b) { return a.compare(b) < 0; });
  for (const nstl::string& name : names) {
    nstl::wstring line = FormatLine(name, registry.GetValueByName(name));
    if (!line.empty()) writer->WriteLine(line);
  }
  if (writer->Commit()) return true;
  if (cause) *cause = std::strerror(writer->Error());
  return false;
}

bool ConfigStorage::ReadAll(Config::ILineReader* reader) {
  if (!reader) return false;
  size_t read = 0;
  size_t succeeded = 0;
  bool failed = false;
  nstl::wstring line;
  while (reader->ReadLine(&failed, &line)) {
    ++read;
    // A line the reader could not decode is not applied in part.
    if (failed) continue;
    if (ParseLine(TrimEnd(line), true)) ++succeeded;
  }
  return read > 0 && succeeded == read;
}

bool ConfigStorage::ParseLine(const nstl::wstring& text, bool allowAlias) {
  return ApplyLine(ConfigLine::Parse(text), allowAlias);
}

bool ConfigStorage::ApplyLine(const ConfigLine& line, bool allowAlias) {
  if (line.skip) return true;
  nstl::string name = ToAnsi(line.name);
  if (line.assignment) {
    // "= value" names nothing; it would only create a variable that cannot be read back.
    if (name.empty()) return false;
    return ParseValue(name, line.value);
  }
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  if (registry.IsRegistered(name)) return false;
  if (allowAlias && registry.HasAlias(name)) {
    // One level only: an alias that names another alias is not expanded again.
    return ParseLine(TrimEnd(registry.GetAlias(name) + L" " + line.value), false);
  }
  CommandArgs args;
  args.line = line.text;
  args.name = name;
  args.rest = line.value;
  args.tokens = line.tokens;
  registry.ExecuteCommand(args);
  return true;
}

bool ConfigStorage::ParseValue(const nstl::string& name, const nstl::wstring& value) {
  if (!value.empty() && value[0] == L'"') {
    // No escapes: only the outer quotes go, and a missing closing one is tolerated.
    size_t end =
        value.size() > 1 && value[value.size() - 1] == L'"' ? value.size() - 1 : value.size();
    return SetWString(name, value.substr(1, end - 1));
  }
  if (value == L"false") return SetBool(name, false);
  if (value == L"true") return SetBool(name, true);
  bool ok = false;
  double number = StrProc::ParseDouble(ToAnsi(value).c_str(), &ok);
  if (!ok) return false;
  return SetDouble(name, number);
}

bool ConfigStorage::SetWString(const nstl::string& name, const nstl::wstring& text) {
  return Set<Global::WString>(name, text);
}

bool ConfigStorage::SetBool(const nstl::string& name, bool value) {
  return Set<Global::Bool>(name, value);
}

bool ConfigStorage::SetDouble(const nstl::string& name, double value) {
  return Set<Global::Double>(name, value);
}

// A variable of this storage is assigned by name. Any other name gets a variable of its own
// here: when the name already has an owner elsewhere, the owner keeps its storage and the value
// reaches it through the registration; an unknown name becomes this storage's and is saved
// with it from then on.
template <class Kind>
bool ConfigStorage::Set(const nstl::string& name, const typename Kind::Type& value) {
  GlobalRegistrator& registry = GlobalRegistrator::Instance();
  if (registry.BelongsTo(name, storage_)) {
    registry.SetValueByName(name, GlobalValue(value));
    return true;
  }
  Strong<IVarWrap> wrap(new StorageLoader::VarWrap<Kind>(name, value, storage_));
  if (!wrap->Var().IsBound()) return false;
  vars_.push_back(wrap);
  return true;
}
