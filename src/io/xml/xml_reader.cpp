#include "io/xml/xml_reader.h"

#include "io/xml/lxml.h"

namespace NXml {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Where a name stops: the end, white space, '>', '/', '=' or '<'.
bool EndsName(char c) {
  return c == 0 || IsSpace(c) || c == '>' || c == '/' || c == '=' || c == '<';
}

// The digits of a numeric reference are not validated; anything that is not a hexadecimal
// digit counts as 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

const SAttribute* SElement::FindAttribute(const char* attributeName) const {
  for (const SAttribute* a : attributes)
    if (a->NameIs(attributeName)) return a;
  return nullptr;
}

CXmlReader::CXmlReader(const char* begin, const char* end)
    : root_(&arena_), elements_(&arena_), attributes_(&arena_) {
  Parse(begin, end);
}

CXmlReader::~CXmlReader() { Dispose(); }

void CXmlReader::Dispose() {
  hasRoot_ = false;
  root_.~SElement();
  new (&root_) SElement(&arena_);
  elements_.Reset();
  attributes_.Reset();
  arena_.Release();
  Mem::Free(copy_);
  copy_ = nullptr;
  end_ = nullptr;
}

void CXmlReader::Parse(const char* begin, const char* end) {
  if (!begin || end <= begin || *begin == 0) return;
  size_t size = static_cast<size_t>(end - begin);
  copy_ = static_cast<char*>(Mem::Alloc(size + 1));
  if (!copy_) return;
  std::memcpy(copy_, begin, size);
  copy_[size] = 0;
  // The first 0 byte ends the document, wherever it is; every scan stops at end_, and the 0 at
  // end_ lets a scan look one byte ahead of any position before it.
  const void* zero = std::memchr(copy_, 0, size);
  end_ = zero ? static_cast<const char*>(zero) : copy_ + size;

  const char* p = Find(copy_, '<');
  if (p == end_) return;
  ++p;
  if (*p == '?') {
    p = Find(p, '<');
    if (p == end_) return;
    ++p;
  }
  if (p == end_) return;
  hasRoot_ = ReadElement(&root_, p, 1) != nullptr;
  if (!hasRoot_) Dispose();
}

const char* CXmlReader::SkipSpace(const char* p) const {
  while (IsSpace(*p)) ++p;  // the 0 at end_ stops the scan
  return p;
}

const char* CXmlReader::Find(const char* p, char c) const {
  const void* hit = std::memchr(p, c, static_cast<size_t>(end_ - p));
  return hit ? static_cast<const char*>(hit) : end_;
}

// From the '!' after a '<': skips the comment, the white space after it and every further
// "<!" run that follows directly. Returns the first byte after them (normally the '<' of the
// next tag), or null when a comment is not closed.
const char* CXmlReader::SkipComments(const char* p) const {
  for (;;) {
    const char* q = p + 1;
    for (;;) {
      q = Find(q, '-');
      if (end_ - q < 3) return nullptr;
      if (q[1] == '-' && q[2] == '>') break;
      ++q;
    }
    p = SkipSpace(q + 3);
    if (p[0] != '<' || p[1] != '!') return p;
    ++p;
  }
}

const char* CXmlReader::ReadElement(SElement* element, const char* p, int depth) {
  if (depth > kMaxDepth) return nullptr;
  if (*p == '!') {
    p = SkipComments(p);
    if (!p || p == end_) return nullptr;
    ++p;  // the '<' of the tag after the comments
  }
  p = SkipSpace(p);
  if (p == end_) return nullptr;
  const char* name = p;
  while (!EndsName(*p)) ++p;
  element->name = name;
  element->nameLength = static_cast<size_t>(p - name);
  p = SkipSpace(p);
  if (*p != '>' && *p != '/') {
    p = ReadAttributes(element, p);
    if (!p) return nullptr;
  }
  if (*p == '>') return ReadContent(element, p + 1, depth);
  if (*p == '/') {
    // An empty element; the byte after the '/' is normally its '>'.
    if (p + 1 == end_) return nullptr;
    return p + 2;
  }
  // A malformed attribute ends the element here; the parent reads on from this byte.
  return p;
}

const char* CXmlReader::ReadAttributes(SElement* element, const char* p) {
  for (;;) {
    p = SkipSpace(p);
    if (p == end_) return nullptr;
    if (*p == '>' || *p == '/') return p;
    const char* name = p;
    while (!EndsName(*p)) ++p;
    size_t nameLength = static_cast<size_t>(p - name);
    p = SkipSpace(p);
    if (*p != '=') return p == end_ ? nullptr : p;
    p = SkipSpace(p + 1);
    if (*p != '"') return p == end_ ? nullptr : p;
    const char* close = Find(p + 1, '"');
    if (close == end_) return nullptr;

    SAttribute* attribute = attributes_.Take();
    attribute->name = name;
    attribute->nameLength = nameLength;
    attribute->value = p + 1;
    attribute->valueLength = static_cast<size_t>(close - p - 1);
    if (attribute->NameIs("href")) {
      element->href = attribute;
    } else if (attribute->NameIs("data")) {
      element->data = attribute;
    }
    element->attributes.push_back(attribute);
    p = close + 1;
  }
}

const char* CXmlReader::ReadContent(SElement* element, const char* p, int depth) {
  for (;;) {
    p = SkipSpace(p);
    if (p == end_) return nullptr;  // no end tag
    if (*p != '<') {
      const char* close = Find(p, '<');
      element->text = p;
      element->textLength = static_cast<size_t>(close - p);
      p = close;
    } else if (p[1] == '/') {
      // The name in the end tag is not compared.
      const char* close = Find(p + 2, '>');
      if (close == end_) return nullptr;
      return close + 1;
    } else if (p[1] == '!') {
      p = SkipComments(p + 1);
      if (!p) return nullptr;
    } else {
      SElement* child = elements_.Take(&arena_);
      p = ReadElement(child, p + 1, depth + 1);
      if (!p) return nullptr;
      element->children.push_back(child);
    }
  }
}

void DecodeEntitiesInPlace(nstl::string* text) {
  char* s = text->begin();
  if (!s) return;
  size_t n = text->size();
  size_t r = 0;
  size_t w = 0;
  while (r < n) {
    if (s[r] != '&') {
      s[w++] = s[r++];
      continue;
    }
    if (n - r >= 6 && s[r + 1] == '#' && s[r + 2] == 'x') {
      s[w++] = static_cast<char>(HexValue(s[r + 3]) * 16 + HexValue(s[r + 4]));
      r += 6;
      continue;
    }
    const NLXML::SEntity* match = nullptr;
    for (const NLXML::SEntity& e : NLXML::kEntities) {
      if (n - r - 1 >= e.length && std::memcmp(s + r + 1, e.name, e.length) == 0) {
        match = &e;
        break;
      }
    }
    if (match) {
      s[w++] = match->value;
      r += 1 + match->length;
    } else {
      s[w++] = s[r++];
    }
  }
  text->resize(w);
}

}  // namespace NXml
