/*
 * Finds the working folder and the game root above it, and escapes values so that each record line
 * stays one line. A Record collects "key=value" lines and appends the whole record to a log file
 * below the root.
 */
#include "standin_common/standin_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "nstl/diag.h"

namespace StandIn {

std::string WorkingFolder() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

std::string GameRootOf(const std::string& workingFolder) {
  const std::filesystem::path cwd(workingFolder);
  // A relative path, or one that is only a root such as "/", has no folder above it here;
  // "/games/x/bin" gives "/games/x".
  if (!cwd.is_absolute() || !cwd.has_relative_path()) return "";
  return cwd.parent_path().string();
}

std::string Escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

void Record::Add(const std::string& key, const std::string& value) {
  text_ += key;
  text_ += '=';
  text_ += Escape(value);
  text_ += '\n';
}

void Record::AddLine(const std::string& line) {
  text_ += line;
  text_ += '\n';
}

bool Record::AppendTo(const std::string& root, const char* logName) const {
  const std::filesystem::path folder = std::filesystem::path(root) / "Personal" / "Logs";
  std::error_code ec;
  // A failure here is not reported on its own: the open below then fails and reports it.
  std::filesystem::create_directories(folder, ec);
  const std::string path = (folder / logName).string();
  // O_APPEND puts every write at the end, even when several programs append to the same log.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    DIAG_WARNF("can't open log %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // One write, so records of programs running side by side do not interleave.
  const ssize_t written = write(fd, text_.data(), text_.size());
  close(fd);
  if (written != static_cast<ssize_t>(text_.size())) {
    DIAG_WARNF("can't write log %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace StandIn
