#pragma once
// The tests' face of the product's version-file writer (gamebase/game_version_writer.h): the
// same pieces, with failures reported as test failures instead of return values, so tests build
// valid files and every kind of damaged one in one expression.

#include <cstdint>
#include <string>
#include <vector>

#include "gamebase/game_version_writer.h"

namespace TestSupport {

using VersionEntry = Game::VersionWriter::Entry;
using VersionFolder = Game::VersionWriter::Folder;

using Game::VersionWriter::Block;
using Game::VersionWriter::Body4;
using Game::VersionWriter::Body5;
using Game::VersionWriter::Crc32;
using Game::VersionWriter::File4;
using Game::VersionWriter::File5;
using Game::VersionWriter::FolderList4;
using Game::VersionWriter::FolderList5;
using Game::VersionWriter::Md5;
using Game::VersionWriter::Sha1;
using Game::VersionWriter::U32;

std::string RawDeflate(const std::string& bytes);
std::string Sign5(const std::string& body, const std::string& privateKeyDer);
// A valid format-4 file: SHA-1 body hash, deflated list.
std::string MakeVersion4(const std::string& version, const std::vector<VersionFolder>& folders);
std::string MakeVersion5(const std::string& version, const std::vector<VersionFolder>& folders,
                         const std::string& privateKeyDer);

// Entries that match the file at `path` (size and checksums as the checkers compute them).
VersionEntry Entry4(const std::string& name, const std::string& path, uint8_t flags = 3);
VersionEntry Entry5(const std::string& name, const std::string& path, uint8_t flags = 3);

}  // namespace TestSupport
