#pragma once
// Small helpers shared by the fuzz entry points that feed their input through files on disk
// and check properties the product promises.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace FuzzSupport {

// Never destroyed, so the removal at exit still finds the name.
inline const std::string* g_scratchFolder = nullptr;

inline void RemoveScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(*g_scratchFolder, ignored);
}

// A folder of this process's own, in memory where the system has one: inputs are written to
// it once per input, and a disk would make that the slowest step. Removed at exit.
inline const std::string& ScratchFolder() {
  if (!g_scratchFolder) {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) pattern = tmp;
    pattern += "/launcher-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    g_scratchFolder = new std::string(pattern);
    std::atexit(&RemoveScratchFolder);
  }
  return *g_scratchFolder;
}

// An empty folder inside the scratch folder for one input's files: whatever an input left
// there (a file libtorrent made, a half-written save) is gone before the next one starts.
inline std::string FreshInputFolder() {
  const std::string folder = ScratchFolder() + "/input";
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error || !std::filesystem::create_directory(folder, error) || error) std::abort();
  return folder;
}

inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

// A broken promise: reported like any other crash, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace FuzzSupport
