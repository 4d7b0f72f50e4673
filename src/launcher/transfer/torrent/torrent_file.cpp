// Reading torrent files as untrusted input, and the small file helpers of the torrent code.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/file_storage.hpp>
#include <string_view>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/transfer/torrent/torrent_lt.h"

namespace TorrentFile {
namespace {

// bdecode walks iteratively, so a deep document costs memory, not stack; our own walk of the
// file tree below is bounded by the same depth.
constexpr int kMaxDecodeDepth = 1000;

// Accepts one path component that cannot name or leave its folder. Only the exact names "." and
// ".." are refused, so "..x" and "a.b" pass.
bool IsPlainName(lt::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // '\' counts too: the flow's path joining turns it into a separator.
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// A node that is not a dictionary never counts as a link. For a dictionary, any "symlink path" key
// or an "attr" string containing 'l' (such as "xl") marks it as a link.
bool IsLinkAttr(const lt::bdecode_node& file) {
  if (file.type() != lt::bdecode_node::dict_t) return false;
  if (file.dict_find("symlink path")) return true;
  return file.dict_find_string_value("attr").find('l') != lt::string_view::npos;
}

// libtorrent prefers the ".utf-8" spelling of a key when present, so both must be plain.
bool CheckPathList(const lt::bdecode_node& file, const char* key) {
  lt::bdecode_node path = file.dict_find(key);
  // A missing key passes because the other spelling may carry the path; CheckInfo requires at
  // least one of them. A key that is present must be a non-empty list of plain names.
  if (!path) return true;
  if (path.type() != lt::bdecode_node::list_t || path.list_size() == 0) return false;
  for (int i = 0; i < path.list_size(); ++i) {
    lt::bdecode_node part = path.list_at(i);
    if (part.type() != lt::bdecode_node::string_t || !IsPlainName(part.string_value())) {
      return false;
    }
  }
  return true;
}

// The v2 "file tree": every key is one path component; the empty key holds a file's record.
bool CheckFileTree(const lt::bdecode_node& tree, int depth) {
  // Depth starts at 0 for the tree's root and grows by one per nested component, so a tree nested
  // past kMaxDecodeDepth is refused.
  if (tree.type() != lt::bdecode_node::dict_t || depth > kMaxDecodeDepth) return false;
  for (int i = 0; i < tree.dict_size(); ++i) {
    auto [key, value] = tree.dict_at(i);
    if (key.empty()) {
      if (IsLinkAttr(value)) return false;
      continue;
    }
    if (!IsPlainName(key) || !CheckFileTree(value, depth + 1)) return false;
  }
  return true;
}

bool CheckInfo(const lt::bdecode_node& info) {
  for (const char* key : {"name", "name.utf-8"}) {
    lt::bdecode_node name = info.dict_find(key);
    // key[4] is '.' only in "name.utf-8" (in "name" it is the terminating NUL), so "name" is
    // required and "name.utf-8" is optional. Either one, when present, must be a plain string
    // name.
    if (!name && key[4] == '.') continue;
    if (!name || name.type() != lt::bdecode_node::string_t || !IsPlainName(name.string_value())) {
      return false;
    }
  }
  // A single-file torrent keeps its file's attributes in the info dictionary itself, so a link
  // there is refused too.
  if (IsLinkAttr(info)) return false;
  if (lt::bdecode_node files = info.dict_find("files")) {
    if (files.type() != lt::bdecode_node::list_t) return false;
    for (int i = 0; i < files.list_size(); ++i) {
      lt::bdecode_node file = files.list_at(i);
      if (file.type() != lt::bdecode_node::dict_t || IsLinkAttr(file)) return false;
      if (!file.dict_find("path") && !file.dict_find("path.utf-8")) return false;
      if (!CheckPathList(file, "path") || !CheckPathList(file, "path.utf-8")) return false;
    }
  }
  if (lt::bdecode_node tree = info.dict_find("file tree")) {
    if (!CheckFileTree(tree, 0)) return false;
  }
  return true;
}

// What libtorrent made of the names, checked once more in case its reading differs from ours.
bool CheckStorage(const lt::file_storage& files) {
  // Each path is split at '/', and every piece must be a plain name. The loop runs while start <=
  // size so that a trailing slash yields one more, empty piece. For example, "a/" gives "a" and
  // then "", and is refused; "a/b" gives "a" and "b", and start then reaches 4 > 3 and the loop
  // stops.
  for (lt::file_index_t i : files.file_range()) {
    if (files.file_flags(i) & lt::file_storage::flag_symlink) return false;
    std::string path = files.file_path(i);
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (!IsPlainName(lt::string_view(path).substr(start, end - start))) return false;
      start = end + 1;
    }
  }
  return true;
}

}  // namespace

bool ReadFile(const std::string& path, uint64_t limit, std::vector<char>* out) {
  // `out` is cleared at the start and again on any failure, so a false result always leaves it
  // empty. An empty file is refused like a missing one.
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= limit;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
      ssize_t n = read(fd, out->data() + done, out->size() - done);
      // A read that returns zero or an error ends the loop, and the size comparison below then
      // fails.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == out->size();  // a file that shrank under us is not read half
  }
  close(fd);
  if (!ok) out->clear();
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::vector<char>& data) {
  nstl::string folder = PathUtil::GetDirectory(nstl::string(path.c_str()));
  // The temporary file sits in the target's own folder, so the rename below stays within one file
  // system.
  nstl::string temp = PathUtil::GetTempFileName(folder, ".resume");
  if (temp.empty()) return false;
  FILE* file = std::fopen(temp.c_str(), "wb");
  bool ok = file != nullptr;
  if (ok) {
    ok = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // Each call comes before `&& ok`, so the flush, the sync and the close all run even after a
    // failed write. The stream is therefore always closed, and the first failure still decides the
    // result.
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
  }
  // fsync comes before the rename, so the name only ever points to complete data.
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    int cause = errno;  // for the caller's report; the clean-up may change it
    std::remove(temp.c_str());
    errno = cause;
  }
  return ok;
}

std::shared_ptr<const lt::torrent_info> Load(const std::string& path) {
  std::vector<char> bytes;
  if (!ReadFile(path, kMaxTorrentFileBytes, &bytes)) return nullptr;
  return LoadBytes(bytes);
}

std::shared_ptr<const lt::torrent_info> LoadBytes(const std::vector<char>& bytes,
                                                  std::string* why) {
  // The lambda returns nullptr, which converts to an empty shared_ptr at each return below.
  auto refuse = [why](const std::string& text) {
    if (why) *why = text;
    return nullptr;
  };
  // This limit is checked again here because bytes may come from callers other than ReadFile.
  if (bytes.empty() || bytes.size() > kMaxTorrentFileBytes) {
    return refuse("empty, or larger than " + std::to_string(kMaxTorrentFileBytes) + " bytes");
  }
  try {
    lt::error_code ec;
    int errorPos = 0;
    // The depth and item limits bound the memory a hostile file can make bdecode build.
    lt::bdecode_node root = lt::bdecode(bytes, ec, &errorPos, kMaxDecodeDepth, kMaxTorrentItems);
    if (ec) {
      return refuse("not readable (" + ec.message() + "; at most " +
                    std::to_string(kMaxTorrentItems) + " items, nested at most " +
                    std::to_string(kMaxDecodeDepth) + " deep)");
    }
    if (root.type() != lt::bdecode_node::dict_t) return refuse("not a dictionary");
    lt::bdecode_node info = root.dict_find_dict("info");
    if (!info || !CheckInfo(info)) {
      return refuse("no info dictionary, or a name or path that is not a plain name, or a link");
    }
    // Our own checks run on the raw dictionary first. libtorrent then parses it, and CheckStorage
    // re-checks the paths it produced.
    auto torrent = std::make_shared<lt::torrent_info>(root, ec);
    if (ec || !torrent->is_valid()) {
      return refuse("libtorrent refuses it (" + (ec ? ec.message() : std::string("invalid")) + ")");
    }
    if (!CheckStorage(torrent->files())) return refuse("a file path that leaves its folder");
    return torrent;
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
}

}  // namespace TorrentFile

nstl::wstring PeerAddressText(const lt::tcp::endpoint& endpoint) {
  std::string text = endpoint.address().to_string() + " : " + std::to_string(endpoint.port());
  nstl::wstring wide;
  StrProc::MultiByteToWide(&wide, nstl::string(text.c_str()));
  return wide;
}

nstl::wstring PeerIdText(const lt::peer_id& id) {
  // Printable ASCII is kept as it is. Every other byte, and '%' itself, becomes '%' with two
  // lowercase hex digits, so the text stays unambiguous. For example, byte 0 gives "%00" and '%'
  // gives "%25".
  static const char kHex[] = "0123456789abcdef";
  nstl::wstring text;
  for (const uint8_t byte : id) {
    if (byte >= 0x20 && byte < 0x7f && byte != '%') {
      text.push_back(static_cast<wchar_t>(byte));
    } else {
      text.push_back(L'%');
      text.push_back(static_cast<wchar_t>(kHex[byte >> 4]));
      text.push_back(static_cast<wchar_t>(kHex[byte & 15]));
    }
  }
  return text;
}

TorrentPeerInfo MakePeerInfo(const lt::peer_info& peer) {
  TorrentPeerInfo info;
  info.address = PeerAddressText(peer.ip);
  info.peerId = PeerIdText(peer.pid);
  // A peer that has received nothing from us reports an upload rate of 0 whatever up_speed says.
  info.uploadRate = peer.total_upload > 0 ? peer.up_speed : 0;
  info.downloadRate = peer.down_speed;
  info.downloaded = static_cast<uint32_t>(peer.total_download);
  info.uploaded = static_cast<uint32_t>(peer.total_upload);
  return info;
}

bool ListTorrentFiles(const nstl::wstring& torrentPath, nstl::vector<nstl::string>* list) {
  // The list is cleared first, so a torrent that is refused (false) leaves it empty.
  list->clear();
  nstl::string path;
  StrProc::WideToMultiByte(&path, torrentPath);
  std::shared_ptr<const lt::torrent_info> torrent = TorrentFile::Load(path.c_str());
  if (!torrent) return false;
  const lt::file_storage& files = torrent->files();
  for (lt::file_index_t i : files.file_range()) {
    // Pad files are skipped; the remaining paths appear as file_storage gives them, in file order.
    if (files.pad_file_at(i)) continue;
    list->push_back(nstl::string(files.file_path(i).c_str()));
  }
  return true;
}
