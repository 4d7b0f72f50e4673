/*
 * Converts between std::string and the program's wide strings through StrProc, copying by explicit
 * length so embedded zero bytes survive.
 */
#include "support/wide_text.h"

#include "basic/str_proc.h"

namespace TestSupport {

std::string Utf8(const nstl::wstring& text) {
  const nstl::string narrow = StrProc::Narrow(text);
  return std::string(narrow.c_str(), narrow.size());
}

nstl::wstring Wide(const std::string& text) {
  return StrProc::Wide(nstl::string(text.c_str(), text.size()));
}

}  // namespace TestSupport
