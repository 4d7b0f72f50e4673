#pragma once
// A small XML document model: parses a whole document from a byte range into a tree of nodes
// and prints a tree back as text. Text is 8-bit (UTF-8 in practice) and is never converted.
// Every scan is bounded by the end of the range, so input need not be zero-terminated.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "nstl/string.h"
#include "nstl/vector.h"

class IFileWriter;

namespace NLXML {

// Deeper element nesting fails the parse, so neither parsing nor the tree's destruction can
// exhaust the stack.
constexpr int kMaxDepth = 512;

// The process-wide line end and indentation step of printed documents.
extern const char* const kLineEnd;  // "\r\n"
extern const char* const kIndent;   // "\t"

// The named entities, in the order decoders try them: "amp;", "lt;", "gt;", "quot;", "apos;".
struct SEntity {
  const char* name;  // what follows the '&', ';' included
  size_t length;
  char value;
};
constexpr size_t kEntityCount = 5;
extern const SEntity kEntities[kEntityCount];

// Appends text to a buffer and hands it to the target in pieces of more than 1 KiB, so the
// target sees few large writes. Whatever is left goes out on Flush.
class CXMLWriter {
 public:
  explicit CXMLWriter(IFileWriter* target);
  ~CXMLWriter();
  CXMLWriter(const CXMLWriter&) = delete;
  CXMLWriter& operator=(const CXMLWriter&) = delete;

  void Put(const char* text, size_t length);
  void Put(const char* text);
  void Put(const nstl::string& text) { Put(text.data(), text.size()); }
  void PutIndent(int depth);
  void PutLineEnd() { Put(kLineEnd); }
  // Writes what is buffered; false when the target refused any write so far.
  bool Flush();
  bool IsOk() const { return ok_; }

 private:
  void WriteOut();

  IFileWriter* target_;
  char* buffer_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  bool ok_ = true;
};

// Writes text with '"', '\'', '<', '>' and '&' escaped as entities, every '&' included, so that
// what was written always reads back as the same text.
void PutString(CXMLWriter* writer, const char* text, size_t length);
inline void PutString(CXMLWriter* writer, const nstl::string& text) {
  PutString(writer, text.data(), text.size());
}

// Called with `p` just after a '&'. Decodes "#xHH" (5 bytes consumed: '#', 'x', two digits and
// the ';' after them, which is not examined) or one of "amp;", "lt;", "gt;", "quot;", "apos;",
// and returns the position after the entity. Anything else, including a reference cut short by
// `end`, leaves the '&' an ordinary character: `*out` = '&' and `p` is returned.
const char* DecodeEntity(const char* p, const char* end, char* out);

// Reads a name (a letter or '_', then letters, digits, '_', '-', ':', '.') into `*name` and
// returns the position after it; `p` itself (and an empty name) when no name starts there.
// A null `p` warns "null pointer to read name" and returns null.
const char* ReadName(const char* p, const char* end, nstl::string* name);

class CXMLBase {
 public:
  virtual ~CXMLBase() = default;
  // Parses the node from [begin, end); returns the position after it, or null on failure.
  virtual const char* Parse(const char* begin, const char* end) = 0;
  virtual void Print(CXMLWriter* writer, int indent) const = 0;
};

class CXMLAttribute : public CXMLBase {
 public:
  CXMLAttribute() = default;
  CXMLAttribute(const nstl::string& name, const nstl::string& value) : name_(name), value_(value) {}
  CXMLAttribute(nstl::string&& name, nstl::string&& value)
      : name_(std::move(name)), value_(std::move(value)) {}

  // name, optional white space, '=', optional white space, then a quoted value (entities
  // decoded) or an unquoted one up to white space, '/' or '>'.
  const char* Parse(const char* begin, const char* end) override;
  // name="value", or name='value' when the value holds a double quote.
  void Print(CXMLWriter* writer, int indent) const override;

  const nstl::string& GetName() const { return name_; }
  const nstl::string& GetValue() const { return value_; }
  void SetName(const nstl::string& name) { name_ = name; }
  void SetValue(const nstl::string& value) { value_ = value; }

 private:
  nstl::string name_;
  nstl::string value_;
};

enum ENodeType {
  XML_ELEMENT = 0,  // also the document
  XML_DECLARATION = 1,
  XML_COMMENT = 2,
  XML_UNKNOWN = 3,
  XML_TEXT = 5,
};

class CXMLMultiNode;

class CXMLNode : public CXMLBase {
 public:
  int GetType() const { return type_; }
  CXMLMultiNode* GetParent() const { return parent_; }
  // The element's name, a comment's or unknown tag's text, a text node's characters.
  const nstl::string& GetText() const { return text_; }
  void SetText(const nstl::string& text) { text_ = text; }

 protected:
  explicit CXMLNode(int type) : type_(type) {}

  nstl::string text_;

 private:
  friend class CXMLMultiNode;
  int type_;
  CXMLMultiNode* parent_ = nullptr;
};

class CXMLDeclaration : public CXMLNode {
 public:
  CXMLDeclaration() : CXMLNode(XML_DECLARATION), version_("1.0"), encoding_("UTF-8") {}

  // After "<?xml": the fields "version", "encoding" and "standalone" (any letter case) up to
  // '>'; other words are skipped.
  const char* Parse(const char* begin, const char* end) override;
  void Print(CXMLWriter* writer, int indent) const override;

  const nstl::string& GetVersion() const { return version_; }
  const nstl::string& GetEncoding() const { return encoding_; }
  const nstl::string& GetStandalone() const { return standalone_; }
  void SetVersion(const nstl::string& value) { version_ = value; }
  void SetEncoding(const nstl::string& value) { encoding_ = value; }
  void SetStandalone(const nstl::string& value) { standalone_ = value; }

 private:
  nstl::string version_;
  nstl::string standalone_;
  nstl::string encoding_;
};

class CXMLComment : public CXMLNode {
 public:
  CXMLComment() : CXMLNode(XML_COMMENT) {}
  const char* Parse(const char* begin, const char* end) override;
  void Print(CXMLWriter* writer, int indent) const override;
};

// Anything in angle brackets that is not an element, a declaration or a comment ("<!DOCTYPE
// ...>", "<?pi?>", a stray end tag); kept and printed back unchanged.
class CXMLUnknown : public CXMLNode {
 public:
  CXMLUnknown() : CXMLNode(XML_UNKNOWN) {}
  const char* Parse(const char* begin, const char* end) override;
  void Print(CXMLWriter* writer, int indent) const override;
};

// Character data up to the next '<', entities decoded. An element keeps such a run as its own
// text rather than as a child.
class CXMLText : public CXMLNode {
 public:
  CXMLText() : CXMLNode(XML_TEXT) {}
  const char* Parse(const char* begin, const char* end) override;
  void Print(CXMLWriter* writer, int indent) const override;
};

class CXMLMultiNode : public CXMLNode {
 public:
  // Deletes the whole subtree without recursion.
  ~CXMLMultiNode() override;

  // Takes ownership of `child` and makes this node its parent.
  void AddChild(CXMLNode* child);
  size_t GetChildCount() const { return children_.size(); }
  CXMLNode* GetChild(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
  const nstl::vector<CXMLNode*>& GetChildren() const { return children_; }
  // Deletes every child.
  void Clear();

 protected:
  CXMLMultiNode() : CXMLNode(XML_ELEMENT) {}
  // Takes ownership of `count` children at once, appended in order.
  void AddChildren(CXMLNode* const* nodes, size_t count);

  nstl::vector<CXMLNode*> children_;
};

class CXMLElement : public CXMLMultiNode {
 public:
  CXMLElement() = default;
  explicit CXMLElement(const nstl::string& name) { text_ = name; }

  const char* Parse(const char* begin, const char* end) override;
  void Print(CXMLWriter* writer, int indent) const override;

  const nstl::string& GetName() const { return text_; }
  void SetName(const nstl::string& name) { text_ = name; }
  // The element's own text (character data beside its children).
  const nstl::string& GetValue() const { return value_; }
  void SetValue(const nstl::string& value) { value_ = value; }

  const nstl::vector<CXMLAttribute>& GetAttributes() const { return attributes_; }
  const CXMLAttribute* FindAttribute(const char* name) const;
  // Adds the attribute, or replaces the value of the one with that name.
  void SetAttribute(const nstl::string& name, const nstl::string& value);

  // A new child element `name`, appended and owned by this element.
  CXMLElement* AddElement(const nstl::string& name);
  // The first child element named `name`, or null.
  CXMLElement* FindElement(const char* name) const;

 private:
  const char* ParseContent(const char* p, const char* end);

  nstl::vector<CXMLAttribute> attributes_;
  nstl::string value_;
};

class CXMLDocument : public CXMLMultiNode {
 public:
  CXMLDocument() = default;

  // Parses nodes (declaration, comments, unknown tags, the root element) and appends them to
  // the children already present; a node whose parse fails is kept and ends the parse (null).
  const char* Parse(const char* begin, const char* end) override;
  void Print(CXMLWriter* writer, int indent) const override;
  // Prints the whole document into `target`; false when the target refused a write.
  bool Print(IFileWriter* target) const;

  // The first element child (the root element), or null.
  CXMLElement* GetRoot() const;
};

// Looks at the node that starts at `p` (after white space) and returns a new, unparsed node of
// the right class, or null when no '<' starts there.
CXMLNode* Identify(const char* p, const char* end);

}  // namespace NLXML
