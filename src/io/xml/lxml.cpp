#include "io/xml/lxml.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "io/streams/file_stream_interfaces.h"
#include "nstl/alloc.h"
#include "nstl/diag.h"

namespace NLXML {

const char* const kLineEnd = "\r\n";
const char* const kIndent = "\t";

const SEntity kEntities[kEntityCount] = {
    {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}, {"apos;", 5, '\''},
};

namespace {

constexpr size_t kFlushThreshold = 1024;
// Children an element's parse holds before appending them together.
constexpr size_t kHeldChildren = 16;

bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return IsAlpha(c) || c == '_'; }
bool IsNameChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == ':' || c == '.';
}

const char* SkipSpace(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

const char* Find(const char* p, const char* end, char c) {
  if (p >= end) return end;
  const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
  return hit ? static_cast<const char*>(hit) : end;
}

bool StartsWith(const char* p, const char* end, const char* text, size_t length) {
  return static_cast<size_t>(end - p) >= length && std::memcmp(p, text, length) == 0;
}

const char* FindText(const char* p, const char* end, const char* text, size_t length) {
  while (static_cast<size_t>(end - p) >= length) {
    p = Find(p, end, text[0]);
    if (static_cast<size_t>(end - p) < length) break;
    if (std::memcmp(p, text, length) == 0) return p;
    ++p;
  }
  return nullptr;
}

bool IsAllSpace(const char* p, const char* end) { return SkipSpace(p, end) == end; }

bool EqualsNoCase(const nstl::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The digits of a numeric reference are not validated; anything that is not a hexadecimal
// digit counts as 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Decodes the entities of [p, end) to `w`, which is `p` itself, lies before it or is another
// buffer: a decoded entity is never longer than its reference, so the writes never overtake the
// reads. Returns the end of what was written.
char* DecodeTo(char* w, const char* p, const char* end) {
  while (p < end) {
    const char* amp = Find(p, end, '&');
    size_t run = static_cast<size_t>(amp - p);
    std::memmove(w, p, run);
    w += run;
    if (amp == end) break;
    p = DecodeEntity(amp + 1, end, w++);
  }
  return w;
}

// Decodes [p, end) into `out`. The range is found first (up to a quote or '<'), so an entity
// never reaches past the delimiter that ends its text.
void DecodeRange(const char* p, const char* end, nstl::string* out) {
  if (Find(p, end, '&') == end) {
    out->assign(p, static_cast<size_t>(end - p));
    return;
  }
  out->resize(static_cast<size_t>(end - p));
  char* w = DecodeTo(out->begin(), p, end);
  out->resize(static_cast<size_t>(w - out->begin()));
}

// Decodes the entities of `text` in its own buffer.
void DecodeInPlace(nstl::string* text) {
  char* end = text->begin() + text->size();
  char* first = const_cast<char*>(Find(text->begin(), end, '&'));
  if (first == end) return;
  char* w = DecodeTo(first, first, end);
  text->resize(static_cast<size_t>(w - text->begin()));
}

// The end of the name that starts at `p` (a letter or '_', then letters, digits, '_', '-', ':',
// '.'); `p` itself when no name starts there.
const char* ScanName(const char* p, const char* end) {
  if (p >= end || !IsNameStart(*p)) return p;
  ++p;
  while (p < end && IsNameChar(*p)) ++p;
  return p;
}

// An attribute as it stands in the text: its name and its value's bytes, entities still
// encoded when the value is quoted.
struct SAttributeText {
  const char* name;
  size_t name_length;
  const char* value;
  size_t value_length;
  bool quoted;
};

// A quoted value (up to the matching mark) or an unquoted one (up to white space, '/' or '>')
// into the value fields of `out`. Returns the position after it; null when a quoted value is not
// closed.
const char* ScanValue(const char* p, const char* end, SAttributeText* out) {
  if (p < end && (*p == '"' || *p == '\'')) {
    const char* close = Find(p + 1, end, *p);
    if (close == end) return nullptr;
    out->value = p + 1;
    out->value_length = static_cast<size_t>(close - p - 1);
    out->quoted = true;
    return close + 1;
  }
  const char* q = p;
  while (q < end && !IsSpace(*q) && *q != '/' && *q != '>') ++q;
  out->value = p;
  out->value_length = static_cast<size_t>(q - p);
  out->quoted = false;
  return q;
}

// name, optional white space, '=', optional white space, then a value as ScanValue reads it.
// Returns the position after the value, or null.
const char* ScanAttribute(const char* begin, const char* end, SAttributeText* out) {
  const char* p = SkipSpace(begin, end);
  const char* q = ScanName(p, end);
  if (q == p) return nullptr;
  out->name = p;
  out->name_length = static_cast<size_t>(q - p);
  p = SkipSpace(q, end);
  if (p == end || *p != '=') return nullptr;
  p = SkipSpace(p + 1, end);
  if (p == end) return nullptr;
  return ScanValue(p, end, out);
}

// The scanned value into `value`: a quoted one with its entities decoded, an unquoted one as it
// is.
void AssignValue(const SAttributeText& text, nstl::string* value) {
  if (text.quoted) {
    DecodeRange(text.value, text.value + text.value_length, value);
  } else {
    value->assign(text.value, text.value_length);
  }
}

// The same as a new string, made once at its size.
nstl::string AttributeValue(const SAttributeText& text) {
  nstl::string value(text.value, text.value_length);
  if (text.quoted) DecodeInPlace(&value);
  return value;
}

// A value as ScanValue reads it, into `value` as AssignValue puts it.
const char* ReadValue(const char* p, const char* end, nstl::string* value) {
  SAttributeText text;
  p = ScanValue(p, end, &text);
  if (p) AssignValue(text, value);
  return p;
}

// Counts the element nesting of the parse running on this thread.
thread_local int g_depth = 0;

class DepthGuard {
 public:
  DepthGuard() { ++g_depth; }
  ~DepthGuard() { --g_depth; }
  bool TooDeep() const { return g_depth > kMaxDepth; }
};

}  // namespace

// ---- writer ----

CXMLWriter::CXMLWriter(IFileWriter* target) : target_(target) {}

CXMLWriter::~CXMLWriter() { Mem::Free(buffer_); }

void CXMLWriter::Put(const char* text, size_t length) {
  if (!length) return;
  if (used_ + length > capacity_) {
    size_t needed = used_ + length;
    size_t capacity = needed + needed / 2;
    char* grown = static_cast<char*>(Mem::Alloc(capacity));
    if (!grown) {
      // Keep what fits in pieces rather than losing the text.
      WriteOut();
      if (!target_ || !target_->Write(text, static_cast<uint32_t>(length))) ok_ = false;
      return;
    }
    if (used_) std::memcpy(grown, buffer_, used_);
    Mem::Free(buffer_);
    buffer_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(buffer_ + used_, text, length);
  used_ += length;
  if (used_ > kFlushThreshold) WriteOut();
}

void CXMLWriter::Put(const char* text) { Put(text, std::strlen(text)); }

void CXMLWriter::PutIndent(int depth) {
  size_t step = std::strlen(kIndent);
  for (int i = 0; i < depth; ++i) Put(kIndent, step);
}

void CXMLWriter::WriteOut() {
  const char* p = buffer_;
  size_t left = used_;
  used_ = 0;
  if (!target_) {
    if (left) ok_ = false;
    return;
  }
  // The target takes 32-bit sizes.
  constexpr size_t kPiece = 1u << 30;
  while (left) {
    size_t n = left < kPiece ? left : kPiece;
    if (!target_->Write(p, static_cast<uint32_t>(n))) ok_ = false;
    p += n;
    left -= n;
  }
}

bool CXMLWriter::Flush() {
  WriteOut();
  return ok_;
}

// ---- entities and names ----

void PutString(CXMLWriter* writer, const char* text, size_t length) {
  const char* p = text;
  const char* end = text + length;
  const char* run = p;
  while (p < end) {
    const char* entity = nullptr;
    switch (*p) {
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '&':
        // Always escaped, "&#x" included: a text is data, and a reference copied out raw would
        // read back as the character it names (or swallow markup up to the next ';').
        entity = "&amp;";
        break;
      default:
        break;
    }
    if (!entity) {
      ++p;
      continue;
    }
    writer->Put(run, static_cast<size_t>(p - run));
    writer->Put(entity);
    run = ++p;
  }
  writer->Put(run, static_cast<size_t>(p - run));
}

const char* DecodeEntity(const char* p, const char* end, char* out) {
  if (!p || p >= end) {
    *out = '&';
    return p;
  }
  if (end - p >= 5 && p[0] == '#' && p[1] == 'x' && p[2] && p[3]) {
    *out = static_cast<char>(HexValue(p[2]) * 16 + HexValue(p[3]));
    return p + 5;
  }
  for (const SEntity& e : kEntities) {
    if (StartsWith(p, end, e.name, e.length)) {
      *out = e.value;
      return p + e.length;
    }
  }
  *out = '&';
  return p;
}

const char* ReadName(const char* p, const char* end, nstl::string* name) {
  if (!p) {
    DIAG_WARN("null pointer to read name");
    return nullptr;
  }
  const char* q = ScanName(p, end);
  if (q == p) {
    name->clear();
  } else {
    name->assign(p, static_cast<size_t>(q - p));
  }
  return q;
}

// ---- attribute ----

const char* CXMLAttribute::Parse(const char* begin, const char* end) {
  if (!begin) return nullptr;
  SAttributeText text;
  const char* p = ScanAttribute(begin, end, &text);
  if (!p) return nullptr;
  name_.assign(text.name, text.name_length);
  AssignValue(text, &value_);
  return p;
}

void CXMLAttribute::Print(CXMLWriter* writer, int) const {
  // Always double quote marks (a '"' in the value is escaped): the light reader accepts no
  // other kind, and a value it cannot read would end the element there.
  PutString(writer, name_);
  writer->Put("=\"", 2);
  PutString(writer, value_);
  writer->Put("\"", 1);
}

// ---- declaration, comment, unknown, text ----

const char* CXMLDeclaration::Parse(const char* begin, const char* end) {
  if (!begin) return nullptr;
  const char* p = SkipSpace(begin, end);
  if (!StartsWith(p, end, "<?xml", 5)) return nullptr;
  p += 5;
  nstl::string name;
  nstl::string value;
  for (;;) {
    p = SkipSpace(p, end);
    if (p == end) return nullptr;
    if (*p == '>') return p + 1;
    const char* q = ReadName(p, end, &name);
    if (q == p) {
      ++p;  // '?' and other stray bytes
      continue;
    }
    p = SkipSpace(q, end);
    if (p == end || *p != '=') continue;
    p = SkipSpace(p + 1, end);
    p = ReadValue(p, end, &value);
    if (!p) return nullptr;
    if (EqualsNoCase(name, "version")) {
      version_ = value;
    } else if (EqualsNoCase(name, "encoding")) {
      encoding_ = value;
    } else if (EqualsNoCase(name, "standalone")) {
      standalone_ = value;
    }
  }
}

void CXMLDeclaration::Print(CXMLWriter* writer, int) const {
  writer->Put("<?xml ");
  const struct {
    const char* name;
    const nstl::string& value;
  } fields[] = {{"version", version_}, {"encoding", encoding_}, {"standalone", standalone_}};
  for (const auto& field : fields) {
    if (field.value.empty()) continue;
    writer->Put(field.name);
    writer->Put("=\"", 2);
    PutString(writer, field.value);
    writer->Put("\" ", 2);
  }
  writer->Put("?>", 2);
}

const char* CXMLComment::Parse(const char* begin, const char* end) {
  if (!begin) return nullptr;
  const char* p = SkipSpace(begin, end);
  if (end - p < 7 || !StartsWith(p, end, "<!--", 4)) return nullptr;
  const char* close = FindText(p + 4, end, "-->", 3);
  if (!close) return nullptr;
  DecodeRange(p + 4, close, &text_);
  return close + 3;
}

void CXMLComment::Print(CXMLWriter* writer, int) const {
  writer->Put("<!--", 4);
  PutString(writer, text_);
  writer->Put("-->", 3);
}

const char* CXMLUnknown::Parse(const char* begin, const char* end) {
  if (!begin) return nullptr;
  const char* p = SkipSpace(begin, end);
  if (p == end || *p != '<') return nullptr;
  const char* close = Find(p + 1, end, '>');
  if (close == end) return nullptr;
  text_.assign(p + 1, static_cast<size_t>(close - p - 1));
  return close + 1;
}

void CXMLUnknown::Print(CXMLWriter* writer, int) const {
  writer->Put("<", 1);
  writer->Put(text_);
  writer->Put(">", 1);
}

const char* CXMLText::Parse(const char* begin, const char* end) {
  if (!begin) return nullptr;
  const char* close = Find(begin, end, '<');
  DecodeRange(begin, close, &text_);
  return close;
}

void CXMLText::Print(CXMLWriter* writer, int) const { PutString(writer, text_); }

// ---- containers ----

CXMLMultiNode::~CXMLMultiNode() { Clear(); }

void CXMLMultiNode::AddChild(CXMLNode* child) {
  if (!child) return;
  child->parent_ = this;
  children_.push_back(child);
}

void CXMLMultiNode::AddChildren(CXMLNode* const* nodes, size_t count) {
  for (size_t i = 0; i < count; ++i) nodes[i]->parent_ = this;
  children_.insert(children_.end(), nodes, nodes + count);
}

void CXMLMultiNode::Clear() {
  // Goes down through last children and deletes each node once it has none left, climbing back
  // through the parent links it set on the way down: no stack frame per level, and no work list,
  // whose growth and release would be large heap requests among a whole tree of small frees.
  CXMLMultiNode* node = this;
  for (;;) {
    if (node->children_.empty()) {
      if (node == this) return;
      CXMLMultiNode* parent = node->parent_;
      parent->children_.pop_back();
      delete node;
      node = parent;
      continue;
    }
    CXMLNode* last = node->children_.back();
    auto* multi = dynamic_cast<CXMLMultiNode*>(last);
    if (multi && !multi->children_.empty()) {
      multi->parent_ = node;
      node = multi;
      continue;
    }
    node->children_.pop_back();
    delete last;
  }
}

// ---- element ----

const CXMLAttribute* CXMLElement::FindAttribute(const char* name) const {
  for (const CXMLAttribute& a : attributes_)
    if (a.GetName() == name) return &a;
  return nullptr;
}

void CXMLElement::SetAttribute(const nstl::string& name, const nstl::string& value) {
  for (CXMLAttribute& a : attributes_) {
    if (a.GetName() == name) {
      a.SetValue(value);
      return;
    }
  }
  attributes_.emplace_back(name, value);
}

CXMLElement* CXMLElement::AddElement(const nstl::string& name) {
  auto* child = new CXMLElement(name);
  AddChild(child);
  return child;
}

CXMLElement* CXMLElement::FindElement(const char* name) const {
  for (CXMLNode* child : children_) {
    auto* element = dynamic_cast<CXMLElement*>(child);
    if (element && element->GetName() == name) return element;
  }
  return nullptr;
}

const char* CXMLElement::Parse(const char* begin, const char* end) {
  DepthGuard depth;
  if (!begin || depth.TooDeep()) return nullptr;
  const char* p = SkipSpace(begin, end);
  if (p == end || *p != '<') return nullptr;
  const char* q = ReadName(p + 1, end, &text_);
  if (q == p + 1) return nullptr;
  p = q;

  // Names seen so far, once there are enough attributes that a linear search for duplicates
  // would let a hostile document cost quadratic time.
  constexpr size_t kIndexFrom = 16;
  std::unordered_map<std::string, size_t> index;

  // Counted first, so that a usual element's attributes go into room of the right size at once
  // rather than through the vector's doublings. Past the indexed count the vector grows as
  // usual: room reserved for names a hostile document repeats would stay unused.
  size_t count = 0;
  SAttributeText text;
  for (const char* s = SkipSpace(p, end); count < kIndexFrom && s < end && *s != '/' && *s != '>';
       s = SkipSpace(s, end)) {
    s = ScanAttribute(s, end, &text);
    if (!s) break;
    ++count;
  }
  attributes_.reserve(count);

  for (;;) {
    p = SkipSpace(p, end);
    if (p == end) return nullptr;
    if (*p == '/' && end - p >= 2 && p[1] == '>') return p + 2;
    if (*p == '>') break;

    // The attribute's strings are made once, at their final size, from the scanned text.
    q = ScanAttribute(p, end, &text);
    if (!q) return nullptr;
    p = q;
    size_t found = attributes_.size();
    if (attributes_.size() < kIndexFrom) {
      for (size_t i = 0; i < attributes_.size(); ++i) {
        const nstl::string& name = attributes_[i].GetName();
        if (name.size() == text.name_length &&
            std::memcmp(name.data(), text.name, text.name_length) == 0)
          found = i;
      }
    } else {
      if (index.empty())
        for (size_t i = 0; i < attributes_.size(); ++i)
          index.emplace(
              std::string(attributes_[i].GetName().data(), attributes_[i].GetName().size()), i);
      auto [it, added] =
          index.emplace(std::string(text.name, text.name_length), attributes_.size());
      if (!added) found = it->second;
    }
    if (found < attributes_.size()) {
      attributes_[found].SetValue(AttributeValue(text));
    } else {
      attributes_.emplace_back(nstl::string(text.name, text.name_length), AttributeValue(text));
    }
  }

  p = ParseContent(p + 1, end);
  if (!p) return nullptr;
  size_t n = text_.size();
  if (static_cast<size_t>(end - p) < n + 3 || p[0] != '<' || p[1] != '/' ||
      std::memcmp(p + 2, text_.data(), n) != 0 || p[2 + n] != '>')
    return nullptr;
  return p + n + 3;
}

const char* CXMLElement::ParseContent(const char* p, const char* end) {
  // Children are held here a few at a time and appended together, so an element with a few
  // children gets one array of the right size rather than each of the vector's doublings. The
  // holder hands them over however the parse ends: a child whose parse failed stays in the tree.
  class PendingChildren {
   public:
    explicit PendingChildren(CXMLElement* owner) : owner_(owner) {}
    ~PendingChildren() { Flush(); }
    PendingChildren(const PendingChildren&) = delete;
    PendingChildren& operator=(const PendingChildren&) = delete;
    void Add(CXMLNode* child) {
      if (count_ == kHeldChildren) Flush();
      nodes_[count_++] = child;
    }
    void Flush() {
      owner_->AddChildren(nodes_, count_);
      count_ = 0;
    }

   private:
    CXMLElement* owner_;
    CXMLNode* nodes_[kHeldChildren];
    size_t count_ = 0;
  };
  PendingChildren pending(this);

  p = SkipSpace(p, end);
  while (p < end) {
    if (*p == '<') {
      if (end - p >= 2 && p[1] == '/') break;
      CXMLNode* child = Identify(p, end);
      if (!child) return nullptr;
      pending.Add(child);
      p = child->Parse(p, end);
      if (!p) return nullptr;
    } else {
      const char* close = Find(p, end, '<');
      if (!IsAllSpace(p, close)) DecodeRange(p, close, &value_);
      p = close;
    }
    p = SkipSpace(p, end);
  }
  return p;
}

void CXMLElement::Print(CXMLWriter* writer, int indent) const {
  writer->Put("<", 1);
  writer->Put(text_);
  for (const CXMLAttribute& a : attributes_) {
    writer->Put(" ", 1);
    a.Print(writer, indent);
  }
  if (!children_.empty()) {
    writer->Put(">", 1);
    writer->PutLineEnd();
    if (!value_.empty()) {
      writer->PutIndent(indent + 1);
      PutString(writer, value_);
      writer->PutLineEnd();
    }
    for (const CXMLNode* child : children_) {
      writer->PutIndent(indent + 1);
      child->Print(writer, indent + 1);
      writer->PutLineEnd();
    }
    writer->PutIndent(indent);
    writer->Put("</", 2);
    writer->Put(text_);
    writer->Put(">", 1);
  } else if (!value_.empty()) {
    writer->Put(">", 1);
    PutString(writer, value_);
    writer->Put("</", 2);
    writer->Put(text_);
    writer->Put(">", 1);
  } else {
    writer->Put(" />", 3);
  }
}

// ---- document ----

const char* CXMLDocument::Parse(const char* begin, const char* end) {
  if (!begin) return nullptr;
  const char* p = SkipSpace(begin, end);
  while (p < end) {
    CXMLNode* node = Identify(p, end);
    if (!node) break;
    AddChild(node);
    p = node->Parse(p, end);
    if (!p) return nullptr;
    p = SkipSpace(p, end);
  }
  return p;
}

void CXMLDocument::Print(CXMLWriter* writer, int indent) const {
  for (const CXMLNode* child : children_) {
    child->Print(writer, indent);
    writer->PutLineEnd();
  }
}

bool CXMLDocument::Print(IFileWriter* target) const {
  CXMLWriter writer(target);
  Print(&writer, 0);
  return writer.Flush();
}

CXMLElement* CXMLDocument::GetRoot() const {
  for (CXMLNode* child : children_)
    if (auto* element = dynamic_cast<CXMLElement*>(child)) return element;
  return nullptr;
}

// ---- factory ----

CXMLNode* Identify(const char* p, const char* end) {
  if (!p) return nullptr;
  p = SkipSpace(p, end);
  if (p == end || *p != '<') return nullptr;
  if (end - p >= 7 && StartsWith(p, end, "<?xml", 5)) return new CXMLDeclaration();
  if (end - p >= 2 && IsNameStart(p[1])) return new CXMLElement();
  if (StartsWith(p, end, "<!--", 4)) return new CXMLComment();
  return new CXMLUnknown();
}

}  // namespace NLXML
