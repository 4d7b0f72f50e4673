#pragma once
// The one implementation of IXmlSaver. It turns values into texts and back, resolves the shared
// objects, keeps what both directions share (the document folders, the variable scopes) and
// gives every warning; the document itself is walked by its XmlChunkReader or built by its
// XmlChunkWriter, as the saver's direction says.

#include <cstddef>
#include <cstdint>

#include "io/xml/xml_chunk_reader.h"
#include "io/xml/xml_chunk_writer.h"
#include "io/xml/xml_saver.h"
#include "nstl/hash_map.h"
#include "nstl/list.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class CXMLChunkSaver final : public IXmlSaver {
 public:
  // Values that elements name through their attributes "var" and "hrefvar" instead of
  // carrying them (reading only).
  using StringMap = XmlChunkReader::StringMap;

  // A null stream warns "Can't initialize saver from empty stream". Reading parses the stream
  // and makes the shared objects; writing starts the document (a stream that cannot be written
  // warns "Read only stream passed" and nothing will be written).
  CXMLChunkSaver(CDataStream* stream, const nstl::string& documentPath, bool reading,
                 StringMap* variables);

  void Reset() override;
  uint32_t GetSize() override { return sizeof(*this); }

  bool StartChunk(const char* name, int32_t index) override;
  void FinishChunk() override;

  bool DataChunkBool(const char* name, bool* value, int32_t index) override;
  bool DataChunkFloat(const char* name, float* value, int32_t index) override;
  bool DataChunkDouble(const char* name, double* value, int32_t index) override;
  bool DataChunkInt64(const char* name, int64_t* value, int32_t index) override;
  bool DataChunkInt(const char* name, int32_t* value, int32_t index) override;
  bool DataChunkGuid(const char* name, GUID* value, int32_t index) override;
  bool DataChunkRaw(const char* name, void* data, uint32_t size, int32_t index) override;
  bool DataChunkWString(nstl::wstring* value) override;
  bool DataChunkString(nstl::string* value) override;

  void SaveObjectRef(CObjectBase* object) override;
  CObjectBase* LoadObjectRef() override;
  int32_t ListSharedObjects(nstl::vector<CObjectRef<CObjectBase>>* out) override;

  int32_t CountChunks() override;
  void GetChunk(int32_t i, nstl::string* name, nstl::string* text) override;

  bool GetGlobalFlag() override;
  bool SetGlobalFlag(bool value) override;
  bool IsReading() override { return reading_; }

  void SetDocumentPath(const nstl::string& path) override;
  void PushFolder(const nstl::string& path) override;
  void PopFolder() override;
  void SetFolderTrackingOff(bool off) override { folderTrackingOff_ = off; }
  void GetDocumentPath(nstl::string* out) override;

  bool AttributeWString(const char* name, nstl::wstring* value) override;
  bool AttributeString(const char* name, nstl::string* value) override;
  bool AttributeDouble(const char* name, double* value) override;
  bool AttributeFloat(const char* name, float* value) override;
  bool AttributeInt(const char* name, int32_t* value) override;
  bool AttributeBool(const char* name, bool* value) override;

  void PushVarScope() override;
  void SetVar(const nstl::string& name, const nstl::string& value) override;
  bool GetVar(const nstl::string& name, nstl::string* value) override;
  void PopVarScope() override;

  bool Finish() override;
  bool IsOk() override;

 protected:
  ~CXMLChunkSaver() override;
  void Dispose() override;

 private:
  // A named typed value: written as `format` makes its text, read through `parse`.
  template <class T, class Format, class Parse>
  bool NamedValue(const char* name, T* value, bool integer, Format format, Parse parse);
  template <class T, class Format, class Parse>
  bool AttributeValue(const char* name, T* value, Format format, Parse parse);
  // The current chunk's text: set from `text` when writing, read into it when reading.
  bool ChunkText(nstl::string* text);
  void PushFolderText(const nstl::string& path);
  void ReadSharedObjects();
  // The key of the shared-object item being read ("" without one).
  nstl::string SharedItemKey();
  void WriteSharedObjects();
  // Prints the document into the stream once; the result is kept for later calls.
  bool WriteDocument();
  // Writes a pending document, then lets go of everything.
  void Close();

  XmlChunkReader reader_;
  XmlChunkWriter writer_;
  bool reading_;
  nstl::string currentFolder_;
  nstl::string documentPath_;
  nstl::vector<nstl::string> folders_;
  bool folderTrackingOff_ = false;

  // Shared objects: read ones by key and in document order; written keys and the write queue.
  nstl::hash_map<nstl::string, CObjectRef<CObjectBase>> sharedByKey_;
  nstl::vector<CObjectRef<CObjectBase>> sharedRead_;
  nstl::hash_map<nstl::string, bool> keysWritten_;
  nstl::vector<CObjectRef<CObjectBase>> sharedQueue_;

  nstl::list<nstl::hash_map<nstl::string, nstl::string>> varScopes_;
};
