#pragma once
// UTF-8 text to and from the program's wide strings, for building inputs and comparing
// results in tests.

#include <string>

#include "nstl/string.h"

namespace TestSupport {

std::string Utf8(const nstl::wstring& text);
nstl::wstring Wide(const std::string& text);

}  // namespace TestSupport
