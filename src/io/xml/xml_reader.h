#pragma once
// A light, read-only XML reader: copies the input once and records elements and attributes as
// (pointer, length) pairs into that copy, without making a string per name, value or text.
// Names, values and texts are not decoded; DecodeEntitiesInPlace does that for the user.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "basic/object_base.h"
#include "nstl/alloc.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace NXml {

// Deeper element nesting fails the parse.
constexpr int kMaxDepth = 512;

// True when [text, text + length) equals the zero-terminated `name`.
inline bool RangeEquals(const char* text, size_t length, const char* name) {
  return std::strlen(name) == length && std::memcmp(text, name, length) == 0;
}

struct SAttribute {
  const char* name = nullptr;
  size_t nameLength = 0;
  const char* value = nullptr;
  size_t valueLength = 0;

  bool NameIs(const char* s) const { return RangeEquals(name, nameLength, s); }
  nstl::string Name() const { return nstl::string(name, nameLength); }
  nstl::string Value() const { return nstl::string(value, valueLength); }
};

struct SElement {
  explicit SElement(Mem::Arena* arena) : attributes(arena), children(arena) {}

  const char* name = nullptr;
  size_t nameLength = 0;
  // The last run of character data of the element: from its first non-blank byte up to the
  // next '<' (trailing white space included). Null when the element has none.
  const char* text = nullptr;
  size_t textLength = 0;
  nstl::vector<SAttribute*> attributes;
  SAttribute* href = nullptr;  // the last attribute named "href", or null
  SAttribute* data = nullptr;  // the last attribute named "data", or null
  nstl::vector<SElement*> children;

  bool NameIs(const char* s) const { return RangeEquals(name, nameLength, s); }
  nstl::string Name() const { return nstl::string(name, nameLength); }
  nstl::string Text() const { return nstl::string(text, textLength); }
  // The first attribute named `name`, or null.
  const SAttribute* FindAttribute(const char* attributeName) const;
};

class CXmlReader : public CObjectBase {
 public:
  // Parses [begin, end) at once. A null or empty input, or one whose first byte is 0, leaves the
  // reader empty; so does a document that does not parse (cut short, nested too deeply).
  CXmlReader(const char* begin, const char* end);

  // The root element, or null when the reader is empty.
  const SElement* GetRoot() const { return hasRoot_ ? &root_ : nullptr; }

 protected:
  ~CXmlReader() override;
  // Lets go of the copy and the records; the reader is empty afterwards.
  void Dispose() override;

 private:
  // Records come from blocks of 32 in the reader's arena.
  template <class T>
  class Pool {
   public:
    explicit Pool(Mem::Arena* arena) : arena_(arena) {}
    template <class... Args>
    T* Take(Args&&... args) {
      if (used_ == kBlock) {
        block_ = static_cast<T*>(arena_->Allocate(sizeof(T) * kBlock));
        used_ = 0;
      }
      return new (block_ + used_++) T(static_cast<Args&&>(args)...);
    }
    // Forgets the blocks; the arena frees them.
    void Reset() {
      block_ = nullptr;
      used_ = kBlock;
    }

   private:
    static constexpr size_t kBlock = 32;
    Mem::Arena* arena_;
    T* block_ = nullptr;
    size_t used_ = kBlock;
  };

  void Parse(const char* begin, const char* end);
  const char* ReadElement(SElement* element, const char* p, int depth);
  const char* ReadAttributes(SElement* element, const char* p);
  const char* ReadContent(SElement* element, const char* p, int depth);
  const char* SkipComments(const char* p) const;
  const char* SkipSpace(const char* p) const;
  const char* Find(const char* p, char c) const;

  // Records hold nothing that needs freeing outside the arena, so releasing it frees them all.
  Mem::Arena arena_;
  char* copy_ = nullptr;
  const char* end_ = nullptr;  // the first 0 byte of the copy
  SElement root_;
  bool hasRoot_ = false;
  Pool<SElement> elements_;
  Pool<SAttribute> attributes_;
};

// Decodes "&#xHH" (six bytes consumed; the sixth, normally ';', is not examined) and the five
// named entities in place; an unknown entity keeps its '&'. The text never grows.
void DecodeEntitiesInPlace(nstl::string* text);

}  // namespace NXml
