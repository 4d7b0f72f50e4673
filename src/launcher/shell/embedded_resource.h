#pragma once
// Resources linked into the program. The user-interface archive is a plain ZIP packed from the
// source tree's "ui" folder at build time.

#include <cstdint>

#include "nstl/vector.h"

constexpr int kUiArchiveResourceId = 103;

// Copies the resource's bytes into `bytes`; false (bytes untouched) for an unknown id or an
// empty resource.
bool LoadEmbeddedResource(int id, nstl::vector<uint8_t>* bytes);
