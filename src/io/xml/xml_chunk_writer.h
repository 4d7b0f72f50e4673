#pragma once
// The writing side of CXMLChunkSaver: builds an NLXML document chunk by chunk from the texts
// the saver formats and prints it into the stream once. It knows the document's shape (the
// declaration, the root "Base", items, typed values, the shared objects' section, "href"), not
// how a value is written as text; it warns about nothing, the saver does.

#include <cstdint>

#include "basic/refcount.h"
#include "io/streams/data_stream.h"
#include "io/xml/lxml.h"
#include "io/xml/xml_chunk_path.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class XmlChunkWriter {
 public:
  XmlChunkWriter() = default;
  XmlChunkWriter(const XmlChunkWriter&) = delete;
  XmlChunkWriter& operator=(const XmlChunkWriter&) = delete;

  // Starts the document: a declaration and the root "Base". False, with nothing to write to,
  // when the stream is null or cannot be written.
  bool Open(CDataStream* stream);
  // The stream takes writes and none has failed so far.
  bool IsOk() const { return ok_; }
  // The document is still to be written (and has a stream to go to).
  bool IsPending() const { return !written_ && stream_; }
  // Prints the document into the stream, once; later calls give the first answer.
  bool Write();
  // Lets go of the document and the stream without writing.
  void Close();

  // Always a new element: the child `name`, an "Item" for index >= 1, or (no name, index < 1)
  // the current element again.
  bool Enter(const char* name, int32_t index);
  void Leave();
  // Stands on a new "Item" of the root's "SharedClasses" (made the first time), with no chunk
  // to go back to; false before Open or after Write.
  bool EnterSharedItem();

  // A child element `name` with the text; false without a current element.
  bool AddValue(const char* name, const nstl::string& text);
  // The current element's text; false without a current element.
  bool SetText(const nstl::string& text);
  // Sets the attribute on the current element; false without one.
  bool SetAttribute(const char* name, const nstl::string& text);
  // The same from program (ANSI) text; "href" is written as "/" + the path, so it reads back
  // from the root of the document folders.
  bool SetAnsiAttribute(const char* name, const nstl::string& value);
  int32_t CountChildren() const;

 private:
  NLXML::CXMLDocument document_;
  NLXML::CXMLElement* root_ = nullptr;
  NLXML::CXMLElement* shared_ = nullptr;  // "SharedClasses", once made
  Strong<CDataStream> stream_;
  XmlChunkPath<NLXML::CXMLElement> path_;
  bool written_ = false;
  bool ok_ = false;
};
