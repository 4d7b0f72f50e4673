#pragma once
// The one implementation of IXmlSaver: builds an NLXML tree and prints it when writing, walks
// the records of an NXml::CXmlReader when reading.

#include <cstddef>
#include <cstdint>

#include "basic/refcount.h"
#include "io/lxml.h"
#include "io/xml_saver.h"
#include "nstl/hash_map.h"
#include "nstl/list.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace NXml {
class CXmlReader;
struct SAttribute;
struct SElement;
}  // namespace NXml

class CXMLChunkSaver final : public IXmlSaver {
 public:
  // Values that elements name through their attributes "var" and "hrefvar" instead of
  // carrying them (reading only).
  class StringMap : public RefCounter {
   public:
    nstl::hash_map<nstl::string, nstl::string> values;
  };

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
  // How a named value was found when reading.
  enum class Lookup {
    kText,     // a non-empty text to parse
    kKeep,     // nothing to parse; the value stays and the call succeeds
    kMissing,  // nothing to parse; the value stays and the call fails
  };

  void InitReading(CDataStream* stream);
  void InitWriting(CDataStream* stream);
  void ReadSharedObjects();
  // Prints the document into the stream once; the result is kept for later calls.
  bool WriteDocument();
  void WriteSharedObjects();
  // Writes a pending document, then lets go of everything.
  void Close();

  const NXml::SElement* FindChild(const NXml::SElement* parent, const char* name);
  // The element's text with entities decoded, or the variable its attribute "var" names.
  nstl::string ElementText(const NXml::SElement* element) const;
  static nstl::string AttributeText(const NXml::SAttribute* attribute);
  Lookup FindValue(const char* name, bool integer, nstl::string* text);
  // Reading: the attribute's decoded text; false when the attribute is missing.
  bool ReadAttribute(const char* name, nstl::string* text);
  // Writing: sets the attribute on the current element; false without one.
  bool WriteAttribute(const char* name, const nstl::string& text);
  // Writing: a child element `name` with the text; false without a current element.
  bool WriteValue(const char* name, const nstl::string& text);
  bool ReadHref(nstl::string* value);
  void PushFolderText(const nstl::string& path);

  // Reading.
  CObjectPtr<NXml::CXmlReader> reader_;
  const NXml::SElement* readCurrent_ = nullptr;
  nstl::vector<const NXml::SElement*> readStack_;
  Strong<StringMap> variables_;
  // Where the last search by name found its child, so fields read in the order they were
  // written cost one comparison each.
  const NXml::SElement* hintParent_ = nullptr;
  size_t hintIndex_ = 0;

  // Writing.
  NLXML::CXMLDocument document_;
  NLXML::CXMLElement* writeRoot_ = nullptr;
  Strong<CDataStream> stream_;
  NLXML::CXMLElement* writeCurrent_ = nullptr;
  nstl::vector<NLXML::CXMLElement*> writeStack_;
  bool written_ = false;
  bool writeOk_ = false;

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
