/*
 * Finds the portal client through the icon value of its uninstall entry, reads the game id from
 * the manifest below the game root, builds the escaped clientpath argument, checks the client's
 * named locks, and hands start-up over to a SysLVRunFunctor without a view. The manifest is read
 * under a byte limit and screened by NestingWithin for depth and unclosed markup. It is then
 * parsed with Boost.PropertyTree, and its GAMEID is checked as a short token. Any failure except a
 * missing id is logged, and the string table's default id is used.
 */
#include "launcher/flow/syslv/portal_client.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/flow/syslv/run/sys_lv_run_functor.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"
#include "platform/named_lock.h"
#include "platform/registry_store.h"

namespace Portal {

namespace {

constexpr uint32_t kGameRootId = 144;
constexpr uint32_t kManifestFolderId = 181;  // "-gup-"
constexpr uint32_t kClientNameId = 182;      // "Ludovane"
constexpr uint32_t kManifestNameId = 183;    // "last.xml"
constexpr uint32_t kDefaultGameId = 600;     // "0.359"

nstl::wstring GameRoot() {
  AppParams* params = GetAppParams();
  // The game root comes from the application parameters when they exist, else from string 144.
  return params ? params->gameRoot : LoadResString(kGameRootId);
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open file";
    return false;
  }
  bytes->clear();
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    // The size is checked before appending, so the buffer never grows past the limit; a file one
    // byte over the limit is refused on its last read.
    if (bytes->size() + got > limit) {
      fclose(file);
      *error = "too large";
      return false;
    }
    bytes->append(buffer, got);
  }
  // End of file and a read error both end the loop; only ferror tells them apart.
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) *error = "cannot read file";
  return !failed;
}

// Skips to just past `end`; false when it never comes.
bool SkipPast(const std::string& text, size_t* i, const char* end) {
  size_t found = text.find(end, *i);
  if (found == std::string::npos) return false;
  *i = found + strlen(end);
  return true;
}

// A document whose elements nest deeper than `limit` (or whose markup does not end) is refused
// before the recursive parser sees it. Quoted attribute values are skipped, so markup inside
// them cannot hide a level.
bool NestingWithin(const std::string& text, int limit) {
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    // Comments, CDATA sections and processing instructions are skipped whole and never count as
    // levels; one that is left open refuses the document.
    if (text.compare(i, 4, "<!--") == 0) {
      if (!SkipPast(text, &i, "-->")) return false;
      continue;
    }
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      if (!SkipPast(text, &i, "]]>")) return false;
      continue;
    }
    if (text.compare(i, 2, "<?") == 0) {
      if (!SkipPast(text, &i, "?>")) return false;
      continue;
    }
    // A manifest has no document type; its internal subset could hold any markup.
    if (text.compare(i, 2, "<!") == 0) return false;
    bool closing = text.compare(i, 2, "</") == 0;
    char quote = 0;
    size_t j = i + 1;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // A tag whose '>' never comes outside quotes is unclosed markup.
    if (j == text.size()) return false;
    if (closing) {
      --depth;
    } else if (text[j - 1] != '/' && ++depth > limit) {
      return false;
    }
    i = j + 1;
  }
  return true;
}

bool IsGameIdToken(const std::string& id) {
  if (id.empty() || id.size() > kMaxGameIdChars) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

nstl::wstring JoinFlowPath(const nstl::wstring& folder, const nstl::wstring& name) {
  return PathUtil::JoinWithSlashes(folder, name);
}

bool IsSafeFileName(const nstl::wstring& name) {
  if (name.empty() || name == nstl::wstring(L".") || name == nstl::wstring(L"..")) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || c == L':') return false;
  }
  return true;
}

bool FindPortalClient(nstl::wstring* path) {
  path->clear();
  std::string key =
      std::string(kUninstallKey) + StrProc::Narrow(LoadResString(kClientNameId)).c_str();
  std::string value;
  if (!Platform::ReadRegistryString(key, kDisplayIconValue, &value)) return false;
  nstl::wstring text = StrProc::Wide(nstl::string(value.data(), value.size()));
  // A value of kMaxDisplayIconChars characters or more is refused, not cut.
  if (text.size() >= kMaxDisplayIconChars) return false;
  size_t cut = 0;
  while (cut < text.size() && !wcschr(L",;?*|", text[cut])) ++cut;
  nstl::wstring found(text.c_str(), cut);
  if (found.empty() || !PathUtil::FileExistsA(StrProc::Narrow(found))) return false;
  *path = found;
  return true;
}

bool ParsePortalGameId(const std::string& manifest, nstl::wstring* gameId, std::string* error) {
  std::string scratch;
  // The scratch string lets every refusal below write its reason without checking for null.
  if (!error) error = &scratch;
  gameId->clear();
  if (manifest.size() > kMaxManifestBytes) {
    *error = "too large";
    return false;
  }
  if (!NestingWithin(manifest, kMaxManifestDepth)) {
    *error = "nested too deeply or markup not closed";
    return false;
  }
  std::string id;
  try {
    std::istringstream stream(manifest);
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(stream, tree);
    // The path reads GAMEID from <Manifest><Misc GAMEID="..."/>; an absent attribute yields an
    // empty string instead of throwing.
    id = tree.get<std::string>("Manifest.Misc.<xmlattr>.GAMEID", "");
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  if (id.empty()) {
    *error = "no GAMEID";
    return false;
  }
  // The id goes into the client's page address as it stands. Only letters, digits, '.', '_' and
  // '-', up to 64 characters, pass, so "game 1" or "a/b" is refused.
  if (!IsGameIdToken(id)) {
    *error = "GAMEID is not a short token";
    return false;
  }
  *gameId = StrProc::Wide(id.c_str());
  return true;
}

nstl::wstring ReadPortalGameId() {
  nstl::wstring folder = PathUtil::JoinWithSlashes(GameRoot(), LoadResString(kManifestFolderId));
  std::string path =
      StrProc::Narrow(PathUtil::JoinWithSlashes(folder, LoadResString(kManifestNameId))).c_str();
  std::string bytes;
  std::string error;
  nstl::wstring id;
  if (ReadSmallFile(path, kMaxManifestBytes, &bytes, &error) &&
      ParsePortalGameId(bytes, &id, &error)) {
    return id;
  }
  // A missing attribute is the ordinary case of a manifest without one; the rest is worth a
  // line, but the client still opens with the default page.
  if (error != "no GAMEID") DIAG_WARNF("portal manifest '%s': %s", path.c_str(), error.c_str());
  return LoadResString(kDefaultGameId);
}

nstl::wstring MakeClientPathArgument() {
  // The client runs on this system, so the folder keeps this system's separators.
  nstl::string absolute = PathUtil::MakeAbsolute(StrProc::Narrow(GameRoot()));
  return StrProc::Wide(StrProc::UrlEscape(absolute));
}

bool IsPortalClientLockHeld(const nstl::wstring& clientName) {
  std::string base = StrProc::Narrow(clientName).c_str();
  // Nine names are tried: the base name, then the base name with Dbg1 through Dbg8; any held lock
  // means the client is up.
  for (int suffix = 0; suffix <= 8; ++suffix) {
    std::string name = suffix == 0 ? base : base + "Dbg" + std::to_string(suffix);
    if (Platform::IsNamedLockHeld(name)) return true;
  }
  return false;
}

bool StartPortalClientInstead(const std::function<void(uint32_t ms)>& sleep) {
  Strong<SysLVRun::SysLVRunFunctor> functor = SysLVRun::CreateLVRunFunctor(nullptr);
  // The functor has no view, so only StartAndWait drives it, and its answer decides the hand-over.
  if (!functor) return false;
  functor->SetSleep(sleep);
  return functor->StartAndWait();
}

}  // namespace Portal
