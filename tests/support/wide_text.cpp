#include "support/wide_text.h"

#include "basic/str_proc.h"

namespace TestSupport {

std::string Utf8(const nstl::wstring& text) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, text);
  return std::string(narrow.c_str(), narrow.size());
}

nstl::wstring Wide(const std::string& text) {
  nstl::wstring wide;
  StrProc::MultiByteToWide(&wide, nstl::string(text.c_str(), text.size()));
  return wide;
}

}  // namespace TestSupport
