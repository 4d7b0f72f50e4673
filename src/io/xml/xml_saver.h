#pragma once
// Documents as trees of named chunks. A document class serialises itself with one routine that
// works in both directions: it enters a chunk by name (or the i-th item of a container),
// exchanges typed values and leaves the chunk again. A reading saver walks a parsed document;
// a writing saver builds one and prints it into its stream when it is finished.
//
//   Strong<CMemoryStream> bytes(new CMemoryStream());
//   CObjectRef<IXmlSaver> saver(CreateXmlSaver(bytes.Get(), IXmlSaver::kWrite, path));
//   saver->StartChunk("patches", 0);
//   for (int i = 1; i <= count; ++i) { saver->StartChunk("Item", i); ...; saver->FinishChunk(); }
//   saver->FinishChunk();
//   if (!saver->Finish()) ...  // the document did not reach the stream
//
// Document shape: a declaration, then the root element "Base". A chunk is an element; item i
// of a container is the i-th child element, named "Item". Typed values are child elements whose
// text is the value ("%d", the whole 64-bit value, "%g", "true"/"false"); strings, raw data
// (lower-case hex), GUIDs (upper-case) and object references are the text of the current chunk.

#include <cstdint>

#include "basic/object_base.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class CDataStream;
class IXmlSaver;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  bool operator==(const GUID&) const = default;
};

// An object that can be written as a shared object of a document and made again from its class
// id (ObjectFactory<CObjectBase>) when the document is read.
class ISerializable : public CObjectBase {
 public:
  virtual void Serialize(IXmlSaver* saver) = 0;
};

// Every call returns false (or leaves its outputs unchanged) when the chunk or value it asks for
// is missing, so a document class keeps its defaults for absent fields. A name that is null or
// empty counts as no name.
class IXmlSaver : public ISerializable {
 public:
  static constexpr int32_t kRead = 1;
  static constexpr int32_t kWrite = 2;

  // Lets go of everything (a writing saver first writes its pending document, as its
  // destruction would) and leaves the saver empty: every later chunk call fails.
  virtual void Reset() = 0;
  // The size of the saver object in bytes.
  virtual uint32_t GetSize() = 0;
  // A saver is no document object of its own.
  void Serialize(IXmlSaver*) override {}

  // Index < 1: the child element `name` (no name: stay on the current element; the call still
  // pairs with a FinishChunk). Index >= 1: the index-th child element, an "Item" (reading also
  // takes "item"; another name warns and is entered anyway; one carrying the attribute "skiped"
  // is not entered). Writing always adds a new element.
  virtual bool StartChunk(const char* name, int32_t index = 0) = 0;
  virtual void FinishChunk() = 0;

  // Named typed values: a child element `name` of the current chunk holding the value's text.
  // The index is not used. Reading: a missing child falls back to the attribute `name` of the
  // current element ("Item"/"item": to the child "item"); an empty text returns false. When
  // nothing is found the value stays unchanged; the integer forms then return true (so a
  // document class keeps its default), the others false.
  virtual bool DataChunkBool(const char* name, bool* value, int32_t index = 0) = 0;
  virtual bool DataChunkFloat(const char* name, float* value, int32_t index = 0) = 0;
  virtual bool DataChunkDouble(const char* name, double* value, int32_t index = 0) = 0;
  virtual bool DataChunkInt64(const char* name, int64_t* value, int32_t index = 0) = 0;
  virtual bool DataChunkInt(const char* name, int32_t* value, int32_t index = 0) = 0;
  // Enter (name, index) themselves when a name is given, and leave it again. A raw text of the
  // wrong length warns "Wrong bin chunk size" and decodes at most `size` bytes; an empty one
  // zero-fills `data`. A GUID text shorter than 36 characters returns false and keeps the value.
  virtual bool DataChunkGuid(const char* name, GUID* value, int32_t index = 0) = 0;
  virtual bool DataChunkRaw(const char* name, void* data, uint32_t size, int32_t index = 0) = 0;
  // The current chunk's text (entities decoded); wide strings are UTF-8 in the document.
  virtual bool DataChunkWString(nstl::wstring* value) = 0;
  virtual bool DataChunkString(nstl::string* value) = 0;

  // Object references: the referring chunk's text is the object's key ("00000000" for null);
  // the object itself is written once, as an item of the root's child "SharedClasses" (its
  // class id in "__ClassTypeID", its key in "__ServerPtr", then its own fields). A reading saver
  // makes those objects while it is being created, so references resolve in any order.
  virtual void SaveObjectRef(CObjectBase* object) = 0;
  // The object is held by the saver; take a reference to keep it longer.
  virtual CObjectBase* LoadObjectRef() = 0;
  // Appends every object read from "SharedClasses", in document order; returns how many.
  virtual int32_t ListSharedObjects(nstl::vector<CObjectRef<CObjectBase>>* out) = 0;

  // Number of child elements of the current chunk (0 without one).
  virtual int32_t CountChunks() = 0;
  // Name and text of the i-th child element (0-based). Reading only; nothing when i is out of
  // range.
  virtual void GetChunk(int32_t i, nstl::string* name, nstl::string* text) = 0;

  // A process-wide flag shared by all savers; its meaning belongs to the document classes.
  virtual bool GetGlobalFlag() = 0;
  // Returns the new value.
  virtual bool SetGlobalFlag(bool value) = 0;
  virtual bool IsReading() = 0;

  // Folders against which "href" attributes are resolved. Each takes the part of the path up to
  // and including its last separator ('\' counts as '/'); SetDocumentPath starts a new stack.
  virtual void SetDocumentPath(const nstl::string& path) = 0;
  virtual void PushFolder(const nstl::string& path) = 0;
  // An empty stack warns "Poping from empty stack!".
  virtual void PopFolder() = 0;
  // While set, the three calls above do nothing.
  virtual void SetFolderTrackingOff(bool off) = 0;
  // The document path given at creation.
  virtual void GetDocumentPath(nstl::string* out) = 0;

  // Attributes of the current element. Reading returns whether the attribute is there (and, for
  // the numbers, not empty). AttributeWString returns false on writing; the others true.
  virtual bool AttributeWString(const char* name, nstl::wstring* value) = 0;
  // The attribute "href" is a path: written as "/" + value, read relative to the current folder
  // unless it begins with '/' or '\', with ".." resolved. A written "href" reads back as the
  // value written, whatever folder the reading saver has.
  virtual bool AttributeString(const char* name, nstl::string* value) = 0;
  virtual bool AttributeDouble(const char* name, double* value) = 0;
  virtual bool AttributeFloat(const char* name, float* value) = 0;
  virtual bool AttributeInt(const char* name, int32_t* value) = 0;
  virtual bool AttributeBool(const char* name, bool* value) = 0;

  // A stack of name-to-text scopes for the document classes' own use.
  virtual void PushVarScope() = 0;
  // Into the top scope; nothing without one.
  virtual void SetVar(const nstl::string& name, const nstl::string& value) = 0;
  // From the top scope only; false without a scope or such a name.
  virtual bool GetVar(const nstl::string& name, nstl::string* value) = 0;
  virtual void PopVarScope() = 0;

  // Writing: prints the document (with its "SharedClasses") into the stream now and returns
  // whether every byte was accepted; later chunk calls fail and destruction writes nothing
  // more. A document that matters (a command file) is taken as written only when this is true.
  // Reading: the same as IsOk.
  virtual bool Finish() = 0;
  // Reading: the document parsed and has a root. Writing: the stream takes writes and none has
  // failed so far.
  virtual bool IsOk() = 0;

  // Exchanges an unsigned field as a 32-bit integer value; the field changes only when reading
  // succeeded.
  static bool AddInt(IXmlSaver* saver, const char* name, int32_t index, uint32_t* field);
};

// kRead: null when the stream is null or holds no bytes. kWrite: null when the stream is null;
// any other mode also writes. A writing saver holds a strong reference to the stream and writes
// the document when it is finished or destroyed; a reading saver keeps its own copy of the
// bytes. `documentPath` is the document's own path (its folder resolves "href").
IXmlSaver* CreateXmlSaver(CDataStream* stream, int32_t mode, const nstl::string& documentPath);
