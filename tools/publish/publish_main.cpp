// The operator's publishing tool. Every command works from real trees and refuses, with the
// reason, what it cannot publish correctly.
//
//   launcher-publish version <tree> <version> <private key> <out file> [--minimal P]...
//       the signed "game.version" (format 5) listing every file of the tree; with --minimal,
//       only the files at or below the paths P belong to the minimal install
//   launcher-publish patch <old tree> <new tree> <out file>
//       a patch for the stand-in patch program: a ZIP of the new and changed files
//   launcher-publish torrent <folder> <web-seed base URL> <out file>
//       a torrent of the folder's files under the folder's name, with the web seed
//   launcher-publish server <server folder> <web-seed base URL> <private key>
//                           <launcher folder> <SyncVersion.exe>
//                           [--launcher-version V] [--prepatch V] [--minimal P]...
//                           <version>=<tree>...
//       everything an update server serves for a chain of versions (see docs/operating.md);
//       what the server folder already holds with the same bytes is left as it is
//
// Private keys: unencrypted RSA, DER or PEM, PKCS #8 (OpenSSL 3's default) or PKCS #1.
// Exit codes: 0 done, 1 refused or failed (the reason on standard error), 2 bad usage.

#include <cstdio>
#include <cstring>
#include <string>

#include "gamebase/game_version_writer.h"
#include "publish/game_tree.h"
#include "publish/publish_steps.h"

namespace {

int Usage() {
  std::fputs(
      "usage:\n"
      "  launcher-publish version <tree> <version> <private key> <out file>\n"
      "                           [--minimal <path>]...\n"
      "  launcher-publish patch <old tree> <new tree> <out file>\n"
      "  launcher-publish torrent <folder> <web-seed base URL> <out file>\n"
      "  launcher-publish server <server folder> <web-seed base URL> <private key>\n"
      "                          <launcher folder> <SyncVersion.exe>\n"
      "                          [--launcher-version V] [--prepatch V] [--minimal <path>]...\n"
      "                          <version>=<tree>...\n",
      stderr);
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "launcher-publish: %s\n", why.c_str());
  return 1;
}

bool LoadKey(const std::string& path, std::string* der, std::string* error) {
  std::string bytes;
  if (!Publish::ReadFile(path, &bytes)) {
    *error = path + ": the private key can't be read";
    return false;
  }
  if (!Game::VersionWriter::PrivateKeyDer(bytes, der, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

int VersionCommand(int argc, char** args) {
  Publish::MinimalSet minimal;
  for (int i = 4; i < argc; i += 2) {
    if (std::strcmp(args[i], "--minimal") != 0 || i + 1 >= argc || !args[i + 1][0]) return Usage();
    minimal.push_back(args[i + 1]);
  }
  std::string key, error, bytes;
  Publish::GameTree tree;
  if (!LoadKey(args[2], &key, &error) || !Publish::ScanTree(args[0], true, &tree, &error) ||
      !Publish::CheckMinimalSet(minimal, tree, &error) ||
      !Publish::MakeVersionFile(tree, args[1], key, minimal, &bytes, &error) ||
      !Publish::WriteFileAtomically(args[3], bytes, &error)) {
    return Fail(error);
  }
  std::printf("%s: version %s, %zu files\n", args[3], args[1], tree.files.size());
  return 0;
}

int PatchCommand(char** args) {
  std::string error, bytes;
  Publish::GameTree from, to;
  size_t changed = 0;
  if (!Publish::ScanTree(args[0], true, &from, &error) ||
      !Publish::ScanTree(args[1], true, &to, &error) ||
      !Publish::MakePatch(from, to, &bytes, &changed, &error) ||
      !Publish::WriteFileAtomically(args[2], bytes, &error)) {
    return Fail(error);
  }
  std::printf("%s: %zu new or changed files\n", args[2], changed);
  return 0;
}

int TorrentCommand(char** args) {
  std::string error, bytes;
  const std::string seed = args[1];
  if (seed.compare(0, 7, "http://") != 0 || seed.back() != '/') {
    return Fail("the web-seed base URL must start with \"http://\" and end with \"/\"");
  }
  if (!Publish::MakeTorrent(args[0], seed, &bytes, &error) ||
      !Publish::WriteFileAtomically(args[2], bytes, &error)) {
    return Fail(error);
  }
  std::printf("%s\n", args[2]);
  return 0;
}

int ServerCommand(int argc, char** args) {
  Publish::ServerPlan plan;
  plan.outFolder = args[0];
  plan.webSeed = args[1];
  plan.launcherFolder = args[3];
  plan.syncVersion = args[4];
  std::string error;
  if (!LoadKey(args[2], &plan.privateKeyDer, &error)) return Fail(error);
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(args[i], "--launcher-version") == 0 && i + 1 < argc) {
      plan.launcherVersion = args[++i];
      continue;
    }
    if (std::strcmp(args[i], "--prepatch") == 0 && i + 1 < argc) {
      plan.prepatchVersion = args[++i];
      continue;
    }
    if (std::strcmp(args[i], "--minimal") == 0 && i + 1 < argc && args[i + 1][0]) {
      plan.minimal.push_back(args[++i]);
      continue;
    }
    const char* equals = std::strchr(args[i], '=');
    if (!equals || equals == args[i] || !equals[1]) return Usage();
    plan.versions.emplace_back(std::string(args[i], size_t(equals - args[i])),
                               std::string(equals + 1));
  }
  Publish::ServerWriter stats;
  if (!Publish::PublishServer(plan, &error, &stats)) return Fail(error);
  const std::string& current =
      plan.versions[plan.versions.size() - (plan.prepatchVersion.empty() ? 1 : 2)].first;
  std::printf("%s: %zu versions, %zu patches, current %s%s%s\n", plan.outFolder.c_str(),
              plan.versions.size(), plan.versions.size() - 1, current.c_str(),
              plan.prepatchVersion.empty() ? "" : ", coming ", plan.prepatchVersion.c_str());
  std::printf("%zu files written, %zu left as they were, %zu removed\n", stats.written, stats.kept,
              stats.removed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "version" && argc >= 6) return VersionCommand(argc - 2, argv + 2);
  if (command == "patch" && argc == 5) return PatchCommand(argv + 2);
  if (command == "torrent" && argc == 5) return TorrentCommand(argv + 2);
  if (command == "server" && argc >= 8) return ServerCommand(argc - 2, argv + 2);
  return Usage();
}
