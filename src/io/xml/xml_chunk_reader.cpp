/*
 * Reads a parsed chunk document for the saver. Open copies and parses the stream's bytes through
 * NXml::CXmlReader and stands the path on the root. Enter and Leave then move a stack of elements,
 * and FindValue, Text, Attribute, AnsiAttribute and GetChild read from whichever element is
 * current. Texts come back entity-decoded, or from the variables map when an element names one
 * through "var" or "hrefvar". FindChild remembers where it last found a child by name, so that
 * fields read in sequence start at the right place; Close clears that hint together with the
 * document it points into.
 */
#include "io/xml/xml_chunk_reader.h"

#include <cstring>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_reader.h"

namespace {

// Room for this many entered elements is reserved by Open, before any Enter.
constexpr size_t kStackSlots = 50;

bool HasName(const char* name) { return name && *name; }

// Either spelling makes FindValue look up the lower-case child "item" when there is no child of
// the given name.
bool IsItemName(const char* name) {
  return std::strcmp(name, "Item") == 0 || std::strcmp(name, "item") == 0;
}

nstl::string AttributeText(const NXml::SAttribute* attribute) {
  nstl::string text = attribute->Value();
  NXml::DecodeEntitiesInPlace(&text);
  return text;
}

// Documents are UTF-8; a text that is not keeps its bytes rather than being dropped.
nstl::string ToAnsi(const nstl::string& utf8) {
  nstl::string ansi;
  // When the conversion reports failure, `ansi` is replaced by the original UTF-8 bytes.
  if (!StrProc::Utf8ToAnsi(&ansi, utf8)) ansi = utf8;
  return ansi;
}

// The folders are '/'-separated, so the resolved path is too, whichever separators the
// document used.
void ResolveDots(nstl::string* path) {
  // A path without ".." is returned exactly as it came, whatever separators it holds.
  if (path->find("..") != nstl::string::npos) *path = PathUtil::Normalize(*path, '/');
}

}  // namespace

XmlChunkReader::XmlChunkReader() = default;

XmlChunkReader::~XmlChunkReader() = default;

void XmlChunkReader::Open(CDataStream* stream, StringMap* variables) {
  variables_ = variables;
  path_.entered.reserve(kStackSlots);
  // A null stream or one without a read buffer leaves reader_ null, so IsOk is false and every
  // chunk call fails on the null current element.
  const uint8_t* bytes = stream ? stream->GetReadBuffer() : nullptr;
  if (bytes) {
    const char* begin = reinterpret_cast<const char*>(bytes);
    reader_ = new NXml::CXmlReader(begin, begin + stream->GetSize());
  }
  // A reader whose parse failed has no root either, so this also leaves no current element.
  path_.Reset(reader_ ? reader_->GetRoot() : nullptr);
}

bool XmlChunkReader::IsOk() const { return reader_ && reader_->GetRoot(); }

void XmlChunkReader::Close() {
  path_.Reset(nullptr);
  // The hint points into the document being released; left set, a new document's element at the
  // same address could match it.
  hintParent_ = nullptr;
  hintIndex_ = 0;
  reader_.Reset();
  variables_.Reset();
}

bool XmlChunkReader::Enter(const char* name, int32_t index) {
  if (!path_.current) return false;
  const NXml::SElement* next = path_.current;
  // With no name this pushes the current element again, so the paired Leave comes back to it.
  if (index < 1) {
    if (HasName(name)) {
      next = FindChild(path_.current, name);
      if (!next) return false;
    }
  } else {
    const auto& children = path_.current->children;
    // The index is 1-based: Enter(nullptr, 1) takes children[0]; an index past the last child
    // fails without moving the path.
    if (static_cast<size_t>(index - 1) >= children.size()) return false;
    next = children[static_cast<size_t>(index - 1)];
    // A refused child leaves the path unchanged, so the caller must not Leave for it.
    if (next->FindAttribute("skiped")) return false;
  }
  path_.Enter(next);
  return true;
}

void XmlChunkReader::Leave() { path_.Leave(); }

const NXml::SElement* XmlChunkReader::FindChild(const NXml::SElement* parent, const char* name) {
  const auto& children = parent->children;
  size_t count = children.size();
  // The search begins just after the last hit in the same parent and wraps around. With children
  // a, b, c and the last hit b (index 1), looking for c checks index 2 first, and looking for a
  // checks 2 and then 0. When the last hit was the final child, the search starts at 0.
  size_t start = (parent == hintParent_ && hintIndex_ + 1 < count) ? hintIndex_ + 1 : 0;
  for (size_t k = 0; k < count; ++k) {
    size_t i = start + k < count ? start + k : start + k - count;
    if (children[i]->NameIs(name)) {
      hintParent_ = parent;
      hintIndex_ = i;
      return children[i];
    }
  }
  return nullptr;
}

nstl::string XmlChunkReader::ElementText(const NXml::SElement* element) const {
  if (variables_) {
    if (const NXml::SAttribute* var = element->FindAttribute("var")) {
      auto found = variables_->values.find(AttributeText(var));
      // A "var" that names an unknown variable gives an empty text, not the element's own text.
      return found != variables_->values.end() ? found->second : nstl::string();
    }
  }
  nstl::string text = element->Text();
  NXml::DecodeEntitiesInPlace(&text);
  return text;
}

XmlChunkReader::Lookup XmlChunkReader::FindValue(const char* name, bool integer,
                                                 nstl::string* text) {
  if (!path_.current || !HasName(name)) return Lookup::kMissing;
  if (const NXml::SElement* child = FindChild(path_.current, name)) {
    *text = ElementText(child);
    // A child that is there but empty is kMissing even for an integer, whereas an absent or empty
    // attribute gives kKeep for an integer.
    return text->empty() ? Lookup::kMissing : Lookup::kText;
  }
  // An integer that is not there keeps the caller's default and still counts as read.
  Lookup absent = integer ? Lookup::kKeep : Lookup::kMissing;
  if (!IsItemName(name)) {
    const NXml::SAttribute* attribute = path_.current->FindAttribute(name);
    if (!attribute) return absent;
    *text = AttributeText(attribute);
  } else {
    // For "Item"/"item" the attribute is not consulted; a second search by the lower-case name
    // replaces it.
    const NXml::SElement* item = FindChild(path_.current, "item");
    if (!item) return Lookup::kMissing;
    *text = ElementText(item);
  }
  // An empty attribute or "item" text is treated like an absent value, so integers keep their
  // default here too.
  return text->empty() ? absent : Lookup::kText;
}

bool XmlChunkReader::Text(nstl::string* text) const {
  if (!path_.current) return false;
  *text = ElementText(path_.current);
  return true;
}

bool XmlChunkReader::Attribute(const char* name, nstl::string* text) const {
  if (!path_.current || !HasName(name)) return false;
  const NXml::SAttribute* attribute = path_.current->FindAttribute(name);
  if (!attribute) return false;
  *text = AttributeText(attribute);
  return true;
}

bool XmlChunkReader::AnsiAttribute(const char* name, const nstl::string& folder,
                                   nstl::string* value) const {
  // "href" goes to Href instead of the plain attribute; a null or empty name falls to Attribute,
  // which fails it.
  if (HasName(name) && std::strcmp(name, "href") == 0) return Href(folder, value);
  nstl::string text;
  if (!Attribute(name, &text)) return false;
  *value = ToAnsi(text);
  return true;
}

bool XmlChunkReader::Href(const nstl::string& folder, nstl::string* value) const {
  if (!path_.current) return false;
  if (variables_) {
    // "hrefvar" takes precedence over "href"; an unknown variable fails rather than falling back
    // to "href".
    if (const NXml::SAttribute* var = path_.current->FindAttribute("hrefvar")) {
      auto found = variables_->values.find(AttributeText(var));
      if (found == variables_->values.end()) return false;
      // The variable holds a whole path, folder included.
      nstl::string path = found->second;
      ResolveDots(&path);
      *value = path;
      return true;
    }
  }
  if (!path_.current->href) return false;
  nstl::string text = AttributeText(path_.current->href);
  // An empty "href" succeeds with an empty value.
  if (text.empty()) {
    *value = nstl::string();
    return true;
  }
  nstl::string path = ToAnsi(text);
  // "/maps/x.xml" becomes "maps/x.xml", taken from the root of the folders; "x.xml" with folder
  // "maps/" becomes "maps/x.xml", since the folder ends in its separator.
  if (path[0] == '/' || path[0] == '\\') {
    path.erase(0, 1);
  } else {
    nstl::string relative = path;
    path = folder;
    path.append(relative);
  }
  ResolveDots(&path);
  *value = path;
  return true;
}

int32_t XmlChunkReader::CountChildren() const {
  size_t count = path_.current ? path_.current->children.size() : 0;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

bool XmlChunkReader::GetChild(int32_t i, nstl::string* name, nstl::string* text) const {
  // The index is 0-based here, unlike Enter's 1-based one.
  if (!path_.current || i < 0) return false;
  const auto& children = path_.current->children;
  if (static_cast<size_t>(i) >= children.size()) return false;
  const NXml::SElement* child = children[static_cast<size_t>(i)];
  if (name) *name = child->Name();
  if (text) *text = ElementText(child);
  return true;
}
