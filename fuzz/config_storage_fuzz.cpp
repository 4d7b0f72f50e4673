// Configuration text from disk or from the update server's override document, fed through the
// line reader, the parser and the variable registry.
#include <cstddef>
#include <cstdint>

#include "basic/config_storage.h"
#include "basic/global_var.h"

namespace {
// A storage of its own, so the fuzzer never touches the two real files' variables by storage.
char g_fuzzStorage;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConfigStorage* storage = [] {
    auto* s = new ConfigStorage(&g_fuzzStorage);
    s->LoadFile("/nonexistent/fuzz.cfg");  // gives the storage a path; the file is not there
    return s;
  }();
  if (size > (1u << 20)) return 0;
  storage->LoadBuffer(data, size);
  return 0;
}
