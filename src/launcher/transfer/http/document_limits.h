#pragma once
// The largest answer the launcher takes for each file it fetches from the update server and
// holds whole (docs/operating.md lists them for the operator). A larger answer, or one whose
// Content-Length announces more, ends as a network failure before its body is read
// (HttpClient::LimitDocument): a server that answers a 64 KiB document with forty megabytes
// costs the player nothing.

#include <cstdint>

namespace DocumentLimits {

constexpr uint32_t kCurrentVersion = 64 * 1024;         // "CurrentVersion.xdb"
constexpr uint32_t kPatchesHistory = 40 * 1024 * 1024;  // "PatchesHistory.xdb"
constexpr uint32_t kTorrent = 64 * 1024 * 1024;         // a torrent file
// The full image's version file: its two blocks (the body and the signature) of at most
// 10 MiB each with their lengths.
constexpr uint32_t kVersionFile = 2 * 0xA00000 + 8;
constexpr uint32_t kSettingsOverride = 1024 * 1024;  // "GlobalCFG.xdb"
constexpr uint32_t kServerList = 1024 * 1024;        // the locale's server list

}  // namespace DocumentLimits
