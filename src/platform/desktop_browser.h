#pragma once
// Hands a web address to the desktop's browser.

#include <string>

namespace Platform {

// True for an absolute "http:" or "https:" address (scheme in any case) with a host and no
// blanks or control characters: the only addresses a page may send to the desktop.
bool IsWebAddress(const std::string& url);

// Opens a web address in the user's default browser; anything that is not IsWebAddress is
// refused (false), so a page can never start a program or open a local file this way.
bool OpenInDesktopBrowser(const std::string& url);

}  // namespace Platform
