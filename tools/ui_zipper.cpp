// Build-time tool: packs a folder into a plain ZIP (no comment, stored or deflated entries,
// one fixed time stamp, names sorted byte-wise) and writes it as a C++ source holding the bytes,
// so the same folder always gives the same archive.
//
//   ui_zipper <folder> <output.cpp> <symbol> [<output.zip>]
//
// The source defines `extern const unsigned char <symbol>[]` and `<symbol>Size`.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 1980-01-01 00:00:00, the first moment DOS time can express.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

struct Entry {
  std::string name;
  std::vector<uint8_t> data;  // as stored in the archive
  uint32_t crc = 0;
  uint32_t size = 0;
  uint16_t method = 0;
  uint32_t offset = 0;
};

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool ReadFile(const fs::path& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Raw deflate (no zlib header), as the archive reader inflates it.
bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&z, uLong(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out->data();
  z.avail_out = uInt(out->size());
  int rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

bool Pack(const fs::path& folder, std::vector<uint8_t>* zip) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    // Editor and system leftovers (".swp", ".DS_Store") never belong to the pages.
    if (p.filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    Entry e;
    e.name = p.lexically_relative(folder).generic_string();
    std::vector<uint8_t> raw;
    if (!ReadFile(p, &raw) || raw.size() > 0x7FFFFFFF) {
      std::fprintf(stderr, "ui_zipper: cannot read %s\n", p.c_str());
      return false;
    }
    e.size = uint32_t(raw.size());
    e.crc = uint32_t(crc32(crc32(0, nullptr, 0), raw.data(), uInt(raw.size())));
    std::vector<uint8_t> packed;
    if (!raw.empty() && Deflate(raw, &packed) && packed.size() < raw.size()) {
      e.method = 8;
      e.data = std::move(packed);
    } else {
      e.data = std::move(raw);
    }
    entries.push_back(std::move(e));
  }
  if (ec) {
    std::fprintf(stderr, "ui_zipper: cannot list %s: %s\n", folder.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  for (Entry& e : entries) {
    e.offset = uint32_t(zip->size());
    uint16_t flags = IsAscii(e.name) ? 0 : 0x800;  // bit 11: the name is UTF-8
    Put32(zip, 0x04034b50);
    Put16(zip, e.method == 8 ? 20 : 10);
    Put16(zip, flags);
    Put16(zip, e.method);
    Put16(zip, kDosTime);
    Put16(zip, kDosDate);
    Put32(zip, e.crc);
    Put32(zip, uint32_t(e.data.size()));
    Put32(zip, e.size);
    Put16(zip, uint32_t(e.name.size()));
    Put16(zip, 0);
    zip->insert(zip->end(), e.name.begin(), e.name.end());
    zip->insert(zip->end(), e.data.begin(), e.data.end());
  }
  uint32_t directory = uint32_t(zip->size());
  for (const Entry& e : entries) {
    uint16_t flags = IsAscii(e.name) ? 0 : 0x800;
    Put32(zip, 0x02014b50);
    Put16(zip, 20);  // made by: version 2.0, DOS attributes
    Put16(zip, e.method == 8 ? 20 : 10);
    Put16(zip, flags);
    Put16(zip, e.method);
    Put16(zip, kDosTime);
    Put16(zip, kDosDate);
    Put32(zip, e.crc);
    Put32(zip, uint32_t(e.data.size()));
    Put32(zip, e.size);
    Put16(zip, uint32_t(e.name.size()));
    Put16(zip, 0);  // extra
    Put16(zip, 0);  // comment
    Put16(zip, 0);  // disk
    Put16(zip, 0);  // internal attributes
    Put32(zip, 0);  // external attributes
    Put32(zip, e.offset);
    zip->insert(zip->end(), e.name.begin(), e.name.end());
  }
  uint32_t directorySize = uint32_t(zip->size()) - directory;
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, uint32_t(entries.size()));
  Put16(zip, uint32_t(entries.size()));
  Put32(zip, directorySize);
  Put32(zip, directory);
  Put16(zip, 0);  // no comment: the end record is the last 22 bytes
  return entries.size() < 0xFFFF;
}

// Octal escapes of three digits never run into a following character, and a string literal
// compiles far faster than a brace list of numbers.
std::string AsSource(const std::vector<uint8_t>& bytes, const std::string& symbol) {
  std::string out = "// Generated by ui_zipper. Do not edit.\n#include <cstddef>\n\n";
  out += "extern const unsigned char " + symbol + "[];\nextern const size_t " + symbol + "Size;\n";
  out += "alignas(16) const unsigned char " + symbol + "[] =\n";
  char buf[8];
  for (size_t i = 0; i < bytes.size(); i += 32) {
    out += "    \"";
    for (size_t j = i; j < bytes.size() && j < i + 32; ++j) {
      std::snprintf(buf, sizeof buf, "\\%03o", bytes[j]);
      out += buf;
    }
    out += "\"\n";
  }
  if (bytes.empty()) out += "    \"\"\n";
  out += "    ;\nconst size_t " + symbol + "Size = " + std::to_string(bytes.size()) + ";\n";
  return out;
}

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: ui_zipper <folder> <output.cpp> <symbol> [<output.zip>]\n");
    return 2;
  }
  std::vector<uint8_t> zip;
  if (!Pack(argv[1], &zip)) return 1;
  if (!WriteFile(argv[2], AsSource(zip, argv[3]))) {
    std::fprintf(stderr, "ui_zipper: cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc == 5 && !WriteFile(argv[4], std::string(zip.begin(), zip.end()))) {
    std::fprintf(stderr, "ui_zipper: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
