#pragma once
// The "vfs" address scheme: the user-interface pages, scripts, style sheets and images served
// to the web view from the process-wide virtual file system, over the embedded archive.
//
// "vfs://Launcher/res/launcher.htm" names "Launcher/res/launcher.htm": the path is everything
// after the first "//" (there is no host part), without its fragment, percent escapes decoded.
// A path that could leave the archive's root (a "." or ".." segment, a leading separator, a
// drive prefix) or holds a NUL is refused. Every lookup, found or not, is remembered until the
// scheme is unregistered. The scheme is local: remote pages cannot load it. User-interface
// thread only.

#include <cstdint>

#include "nstl/string.h"
#include "nstl/vector.h"

typedef struct _GBytes GBytes;

// Mounts `archive` (copied; empty mounts nothing) under `pakName` in a new file system on
// `root` and makes it the process-wide one. False when no file system could be made.
bool RegisterVfsProtocol(const nstl::string& root, const nstl::string& pakName,
                         const nstl::vector<uint8_t>& archive);
// Forgets the remembered lookups and the process-wide file system; every request fails from
// then on.
void UnregisterVfsProtocol();
bool IsVfsProtocolRegistered();

// Hands the scheme to the web views of the default web context; the web view host calls it
// before it makes a view (the engine needs the display, which registration does not).
// Installed once, it answers from the registration above.
void InstallVfsScheme();

// The content for a full "vfs:" address: a new immutable copy for each request (the caller
// unrefs it), or null when the address is refused, not found, or the scheme is not registered.
GBytes* ServeVfsRequest(const char* uri);

// The archive path that a "vfs:" address names; false when it is refused.
bool VfsPathFromUri(const char* uri, nstl::string* path);

// The content type the pages need for a file name ("text/html", "text/css", ...); null when
// the engine may guess.
const char* VfsContentType(const nstl::string& path);
