#pragma once
// The registry-like values of the program (window positions, the portal client's uninstall
// entry), kept in one text file of our own under the user's configuration folder:
// "$XDG_CONFIG_HOME/launcher/registry.ini", or "~/.config/launcher/registry.ini".
//
// Keys and value names are the system's ("Corvane\PatchSystem\MainPatchDlg", "hPos") and, as
// there, compared without regard to ASCII letter case. A key or name that holds a line break,
// a NUL, or (for names) '=', and a key that holds ']', is refused.

#include <cstdint>
#include <string>

namespace Platform {

// False when the value is missing, of the other kind, or the store cannot be read.
bool ReadRegistryDword(const std::string& key, const std::string& name, uint32_t* value);
bool ReadRegistryString(const std::string& key, const std::string& name, std::string* value);

// Creates the key and the file as needed; the file is replaced whole (written beside it, then
// renamed), so a reader never sees half a store. False when it cannot be written.
bool WriteRegistryDword(const std::string& key, const std::string& name, uint32_t value);
bool WriteRegistryString(const std::string& key, const std::string& name, const std::string& value);

// The file, from the environment at the time of the call.
std::string RegistryStorePath();

}  // namespace Platform
