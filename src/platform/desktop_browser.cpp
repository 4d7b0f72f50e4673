/*
 * Opens http and https addresses with the desktop's default handler through GIO. IsWebAddress
 * checks the scheme ignoring case, refuses spaces, control characters, DEL and backslashes, and
 * requires a host after any user part.
 */
#include "platform/desktop_browser.h"

#include <gio/gio.h>

#include <cstdio>

namespace Platform {

namespace {

// Only text is lowered, so prefix must be lower case; text shorter than prefix fails.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::string& url) {
  size_t hostStart;
  if (StartsWithNoCase(url, "http://")) {
    hostStart = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    hostStart = 8;
  } else {
    return false;
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  }
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  std::string authority = url.substr(hostStart, hostEnd - hostStart);
  size_t at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host[0] != ':';
}

bool OpenInDesktopBrowser(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) != FALSE;
  if (error) {
    std::fprintf(stderr, "cannot open %s: %s\n", url.c_str(), error->message);
    g_error_free(error);
  }
  return ok;
}

}  // namespace Platform
