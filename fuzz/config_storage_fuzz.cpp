// Configuration text from disk or from the update server's override document, fed through the
// line reader, the parser and the variable registry.
//
// Each input gets a storage of its own, released afterwards, and the variables and aliases it
// changed are put back, so that every input starts from the same registry and one that fails
// inside a run fails again alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "basic/config_storage.h"
#include "basic/global_var.h"
#include "fuzz_support.h"
#include "registry_snapshot.h"

namespace {
// A storage of its own, so the fuzzer never touches the two real files' variables by storage.
char g_fuzzStorage;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<FuzzSupport::SavedVariable> before = FuzzSupport::SnapshotVariables();
  {
    ConfigStorage storage(&g_fuzzStorage);
    storage.LoadFile("/nonexistent/fuzz.cfg");  // gives the storage a path; the file is not there
    storage.LoadBuffer(data, size);
  }
  if (FuzzSupport::RestoreVariables(before) != before.size()) {
    FuzzSupport::Fail("a variable outlived its storage");
  }
  Strong<Config::ILineReader> reader = Config::MemStreamLineReader::Create(data, size);
  FuzzSupport::RemoveAliases(reader.Get());
  return 0;
}
