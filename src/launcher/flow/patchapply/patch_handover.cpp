/*
 * Keeps the note that records a patch set handed to the patch program, and reads that program's
 * log afterwards. Write stores three key=value lines through a temporary file, fsync and rename.
 * Take reads the note under a size limit, removes it and parses it. Judge compares the note with
 * the installed version. TextSince gives the log written since the offset the note kept, and
 * ReasonIn pulls the reason from that text. Calls go in this order: Write before the hand-over,
 * then on the next start Take, Judge, and TextSince of PatchLogPath followed by ReasonIn.
 */
#include "launcher/flow/patchapply/patch_handover.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace PatchHandover {

namespace {

constexpr char kNoteName[] = "patching.handed";
// Its size counts the closing NUL, hence the "- 1" where ReasonIn skips past it.
constexpr char kReasonMark[] = "not applied: ";
// The note holds two versions and a number; anything larger is not ours.
constexpr size_t kMaxNoteBytes = 4096;

nstl::string Below(const nstl::wstring& folder, const char* name) {
  // No folder gives an empty path, which Write and Take treat as no note.
  if (folder.empty()) return nstl::string();
  nstl::string path = StrProc::Narrow(folder);
  PathUtil::AppendSeparatorA(&path, '/');
  path.append(name);
  return path;
}

// A version as the note keeps it: one line.
bool PlainLine(const nstl::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A line break in a version would begin another line of the note and change what Take parses,
    // so Write refuses such versions.
    if (text[i] == '\n' || text[i] == '\r' || text[i] == '\0') return false;
  }
  return true;
}

// At most `limit` bytes of the file from `offset`; false when it cannot be read.
bool ReadFrom(const nstl::string& path, uint64_t offset, size_t limit, nstl::string* out) {
  out->clear();
  // O_NOFOLLOW refuses a symbolic link as the last path element, and the S_ISREG test refuses
  // anything but a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
  char buffer[4096];
  while (ok && out->size() < limit) {
    // A read never asks for more than the room left below `limit`.
    const ssize_t got = read(fd, buffer, std::min(sizeof(buffer), limit - out->size()));
    // An interrupted read is retried; 0 means end of file and success, and any other error fails.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    out->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

}  // namespace

nstl::string NotePath(const nstl::wstring& patchesFolder) {
  return Below(patchesFolder, kNoteName);
}

nstl::string PatchLogPath(const nstl::wstring& gameRoot) {
  return Below(gameRoot, "Personal/Logs/patching.log");
}

uint64_t FileSize(const nstl::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool Write(const nstl::wstring& patchesFolder, const Note& note) {
  const nstl::string path = NotePath(patchesFolder);
  if (path.empty() || !PlainLine(note.from) || !PlainLine(note.to)) return false;
  char offset[32];
  snprintf(offset, sizeof(offset), "%llu", static_cast<unsigned long long>(note.logOffset));
  nstl::string text = "from=" + note.from + "\nto=" + note.to + "\nlog=" + offset + "\n";
  const nstl::string folder = PathUtil::GetDirectory(path);
  PathUtil::CreateDirectories(folder);
  const nstl::string temporary = PathUtil::GetTempFileName(folder, ".tmp");
  // Opened without O_CREAT, so it writes only to a file that already exists under the returned
  // name.
  const int fd = temporary.empty() ? -1 : open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  // fsync before the rename means the note appears under its name only with its full contents, and
  // the rename replaces any older note in one step.
  bool ok = fd >= 0 && write(fd, text.c_str(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  // A failed close also fails the write.
  if (fd >= 0) ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    DIAG_WARNF("can't note the update handed to the patch program in %s: %s", path.c_str(),
               strerror(errno));
    if (!temporary.empty()) unlink(temporary.c_str());
  }
  return ok;
}

bool Take(const nstl::wstring& patchesFolder, Note* note) {
  *note = Note();
  const nstl::string path = NotePath(patchesFolder);
  if (path.empty()) return false;
  nstl::string text;
  // One byte beyond the limit is asked for, so an oversized note shows as text longer than
  // kMaxNoteBytes.
  const bool read = ReadFrom(path, 0, kMaxNoteBytes + 1, &text);
  // Only a missing note returns without an unlink; an unreadable or oversized one is removed as
  // well.
  if (!read && errno == ENOENT) return false;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    DIAG_WARNF("can't take away %s: %s", path.c_str(), strerror(errno));
  }
  if (!read || text.size() > kMaxNoteBytes) return false;
  bool from = false, to = false, log = false;
  for (const nstl::string& line : StrProc::Split(text, "\n")) {
    const size_t equals = line.find('=');
    if (equals == nstl::string::npos) continue;
    const nstl::string key = line.substr(0, equals);
    const nstl::string value = line.substr(equals + 1);
    if (key == "from") {
      note->from = value;
      from = true;
    } else if (key == "to") {
      note->to = value;
      to = true;
    } else if (key == "log") {
      // Nineteen digits at most keep the value below 2^64: 9999999999999999999 is under
      // 18446744073709551616.
      log = !value.empty() && value.size() <= 19;
      for (size_t i = 0; log && i < value.size(); ++i) {
        log = value[i] >= '0' && value[i] <= '9';
        note->logOffset = note->logOffset * 10 + static_cast<uint64_t>(value[i] - '0');
      }
    }
  }
  // All three keys must be present; lines without "=" and unknown keys are ignored.
  return from && to && log;
}

Outcome Judge(const Note& note, const nstl::string& installedVersion) {
  // `to` is tested first, so a note whose versions are equal counts as installed.
  if (installedVersion == note.to) return Outcome::kInstalled;
  if (installedVersion == note.from) return Outcome::kNotInstalled;
  return Outcome::kUnknown;
}

nstl::string ReasonIn(const nstl::string& logText) {
  nstl::string reason;
  for (const nstl::string& line : StrProc::Split(logText, "\n")) {
    const size_t mark = line.find(kReasonMark);
    // The last matching line wins; "x not applied: disk full" gives "disk full".
    if (mark != nstl::string::npos) reason = line.substr(mark + sizeof(kReasonMark) - 1);
  }
  nstl::string clean;
  for (size_t i = 0; i < reason.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(reason[i]);
    // Control bytes and DEL are dropped; bytes of 0x80 and above stay, so UTF-8 text passes.
    if (c >= 0x20 && c != 0x7F) clean.push_back(reason[i]);
  }
  if (clean.size() > kMaxReasonBytes) {
    size_t cut = kMaxReasonBytes;
    // Not inside a character: back to the byte that starts one.
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean = clean.substr(0, cut);
  }
  return StrProc::Trim(clean);
}

nstl::string TextSince(const nstl::string& path, uint64_t offset) {
  const uint64_t size = FileSize(path);
  // An offset past the current size means the log was begun again, so reading starts from 0.
  uint64_t from = offset <= size ? offset : 0;
  // Example: size 100000 and offset 10000 leave 90000 bytes, more than 65536, so reading starts at
  // 34464.
  if (size - from > kMaxLogTailBytes) from = size - kMaxLogTailBytes;
  nstl::string text;
  // A missing or unreadable file gives an empty text.
  ReadFrom(path, from, kMaxLogTailBytes, &text);
  return text;
}

}  // namespace PatchHandover
