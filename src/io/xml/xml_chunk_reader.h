#pragma once
// The reading side of CXMLChunkSaver: walks the records of an NXml::CXmlReader chunk by chunk
// and finds the texts that the saver parses into values. It knows where a document keeps what
// (items, typed values, attributes, "href", variables), not how a value is written as text;
// it warns about nothing, the saver does.

#include <cstddef>
#include <cstdint>

#include "basic/object_base.h"
#include "basic/refcount.h"
#include "io/xml/xml_chunk_path.h"
#include "nstl/hash_map.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class CDataStream;

namespace NXml {
class CXmlReader;
struct SAttribute;
struct SElement;
}  // namespace NXml

class XmlChunkReader {
 public:
  // Values that elements name through their attributes "var" and "hrefvar" instead of
  // carrying them.
  class StringMap : public RefCounter {
   public:
    nstl::hash_map<nstl::string, nstl::string> values;
  };

  // How a named value was found.
  enum class Lookup {
    kText,     // a non-empty text to parse
    kKeep,     // nothing to parse; the value stays and the call succeeds
    kMissing,  // nothing to parse; the value stays and the call fails
  };

  XmlChunkReader();
  ~XmlChunkReader();
  XmlChunkReader(const XmlChunkReader&) = delete;
  XmlChunkReader& operator=(const XmlChunkReader&) = delete;

  // Parses the stream's bytes and stands on the root.
  void Open(CDataStream* stream, StringMap* variables);
  // The document parsed and has a root.
  bool IsOk() const;
  // Lets go of the document.
  void Close();

  // Index < 1: the child `name` (no name: the current element again). Index >= 1: the index-th
  // child, whatever its name, unless it carries the attribute "skiped".
  bool Enter(const char* name, int32_t index);
  void Leave();

  // The named value of the current element: its child `name`, else its attribute `name`
  // ("Item"/"item": its child "item"). A missing integer keeps its default and counts as read.
  Lookup FindValue(const char* name, bool integer, nstl::string* text);
  // The current element's text; false without a current element.
  bool Text(nstl::string* text) const;
  // The attribute's decoded text; false when it is missing.
  bool Attribute(const char* name, nstl::string* text) const;
  // The same as program (ANSI) text. "href" is a path (or the variable "hrefvar" names): from
  // the root of the document folders when it begins with '/' or '\', else below `folder`, with
  // ".." resolved.
  bool AnsiAttribute(const char* name, const nstl::string& folder, nstl::string* value) const;
  int32_t CountChildren() const;
  // Name and text of the i-th child (0-based); false when there is none.
  bool GetChild(int32_t i, nstl::string* name, nstl::string* text) const;

 private:
  const NXml::SElement* FindChild(const NXml::SElement* parent, const char* name);
  // The element's text with entities decoded, or the variable its attribute "var" names.
  nstl::string ElementText(const NXml::SElement* element) const;
  bool Href(const nstl::string& folder, nstl::string* value) const;

  CObjectPtr<NXml::CXmlReader> reader_;
  XmlChunkPath<const NXml::SElement> path_;
  Strong<StringMap> variables_;
  // Where the last search by name found its child, so fields read in the order they were
  // written cost one comparison each.
  const NXml::SElement* hintParent_ = nullptr;
  size_t hintIndex_ = 0;
};
