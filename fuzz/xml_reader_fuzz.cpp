// Reads arbitrary bytes with the light reader and walks every record it made.
#include <cstddef>
#include <cstdint>

#include "io/xml/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  CObjectPtr<NXml::CXmlReader> reader(new NXml::CXmlReader(begin, begin + size));
  const NXml::SElement* root = reader->GetRoot();
  if (!root) return 0;

  // Walks the tree with an explicit stack instead of recursion, so a deeply nested input cannot
  // exhaust the call stack.
  nstl::vector<const NXml::SElement*> pending;
  pending.push_back(root);
  size_t sum = 0;
  while (!pending.empty()) {
    const NXml::SElement* e = pending.back();
    pending.pop_back();
    // Every byte of the name is read, not just its length.
    for (size_t i = 0; i < e->nameLength; ++i) sum += static_cast<unsigned char>(e->name[i]);
    nstl::string text = e->Text();
    NXml::DecodeEntitiesInPlace(&text);
    sum += text.size();
    for (const NXml::SAttribute* a : e->attributes) {
      nstl::string value = a->Value();
      NXml::DecodeEntitiesInPlace(&value);
      sum += a->nameLength + value.size();
    }
    for (const NXml::SElement* child : e->children) pending.push_back(child);
  }
  // Comparing the sum keeps every read in use; the result is nonzero only if the sum happens to
  // equal the largest size_t.
  return sum == static_cast<size_t>(-1);
}
