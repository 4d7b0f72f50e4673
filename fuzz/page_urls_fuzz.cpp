// Addresses and command texts that a page hands to the program: "app:" commands, links the
// navigation policy sees, and "vfs" addresses.
#include <cstddef>
#include <cstdint>

#include "basic/str_proc.h"
#include "launcher/shell/html_script.h"
#include "launcher/shell/vfs_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const nstl::string narrow(reinterpret_cast<const char*>(data), size);
  const nstl::wstring wide = StrProc::Wide(narrow);
  ParseAppCommand(wide.c_str());
  ClassifyNavigation(wide);
  IsAppText(wide);
  nstl::string path;
  VfsPathFromUri(narrow.c_str(), &path);
  return 0;
}
