#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.

#include <string>

namespace TestSupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing "/".
  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes a file (creating its folders) and returns its full path.
  std::string Write(const std::string& relative, const std::string& bytes) const;
  // The whole file, or "" when it cannot be read.
  static std::string Read(const std::string& path);

 private:
  std::string path_;
};

}  // namespace TestSupport
