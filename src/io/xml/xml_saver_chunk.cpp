/*
 * Implements the XML saver over an XmlChunkReader for reading and an XmlChunkWriter for writing.
 * The reading flag given to the constructor picks one of them, and nearly every member branches on
 * reading_ and forwards the tree walk to that side. Values cross the document as text: the helpers
 * here format ints, floats, bools, GUIDs and raw bytes and parse them back with unsigned,
 * wrap-around integer arithmetic. Shared objects travel as address-based keys: SaveObjectRef
 * writes the key and queues the object once, WriteDocument appends the queue before printing, and
 * construction on the reading side rebuilds them in two passes so LoadObjectRef can map a key back
 * to an object. The folder and variable-scope stacks live here for both directions, and Close
 * writes any pending document before emptying all state.
 */
#include "io/xml/xml_saver_chunk.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "basic/object_factory.h"
#include "basic/path_util.h"
#include "basic/str_fmt.h"
#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace {

// Process-wide rather than per saver: every instance's GetGlobalFlag and SetGlobalFlag see the
// same value, and the atomic keeps concurrent savers free of a data race on it.
std::atomic<bool> g_globalFlag{false};

// 32 hex digits plus four hyphens; DataChunkGuid refuses shorter text before ParseGuid reads fixed
// offsets up to position 35.
constexpr size_t kGuidTextLength = 36;
constexpr char kNullKey[] = "00000000";

// True only for a non-null, non-empty name; DataChunkRaw uses it to decide whether to open a child
// chunk at all.
bool HasName(const char* name) { return name && *name; }

// Both capitalisations pass the positional-child check in StartChunk.
bool IsItemName(const nstl::string& name) { return name == "Item" || name == "item"; }

// Digits are not validated: anything that is not a hexadecimal digit counts as 0.
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return 0;
}

// Ends the "0x" loop in ParseInteger at the first non-digit, whereas HexValue would turn that byte
// into 0 and keep going.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The digits of [p, p + count); the caller has checked that they lie inside the text.
uint32_t HexRun(const char* p, size_t count) {
  // Each digit shifts in four bits, so eight digits fill the word: "0000001F" gives 31.
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 4) | HexValue(p[i]);
  return value;
}

// "0x" and hexadecimal digits, or an optional '-' and decimal digits, up to the first other
// byte. Digits beyond the word wrap around, as they do in the word the value ends up in; the
// arithmetic is unsigned so that hostile input cannot overflow a signed type.
uint64_t ParseInteger(const char* p) {
  uint64_t value = 0;
  // Only a lowercase x selects hex; "0X12" takes the decimal branch, reads the '0', stops at 'X'
  // and gives 0.
  if (p[0] == '0' && p[1] == 'x') {
    for (p += 2; IsHexDigit(*p); ++p) value = (value << 4) | HexValue(*p);
    return value;
  }
  bool negative = *p == '-';
  if (negative) ++p;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + uint64_t(*p - '0');
  // Negation stays unsigned: "-5" gives 2^64 - 5, whose low 32 bits ParseInt32 turns back into -5.
  return negative ? 0 - value : value;
}

int32_t ParseInt32(const nstl::string& text) {
  // Keeps the low 32 bits of the 64-bit result: "4294967297" (2^32 + 1) reads as 1, and
  // "0xFFFFFFFF" reads as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(ParseInteger(text.c_str())));
}

// Whatever "%g" wrote, exponents included, in the "C" locale.
double ParseDoubleText(const nstl::string& text) { return StrProc::ParseDouble(text.c_str()); }
float ParseFloatText(const nstl::string& text) { return StrProc::ParseFloat(text.c_str()); }

bool ParseBoolText(const nstl::string& text) {
  // Only the first character decides: "1", "true" and "T..." give true; "0", "false" and "yes"
  // give false.
  char c = text[0];
  return c == '1' || c == 'T' || c == 't';
}

int64_t ParseInt64Text(const nstl::string& text) {
  return static_cast<int64_t>(ParseInteger(text.c_str()));
}

nstl::string BoolText(bool value) { return value ? "true" : "false"; }
nstl::string IntText(int32_t value) { return StrFmt::FormatA("%d", value); }
nstl::string Int64Text(int64_t value) {
  return StrFmt::FormatA("%lld", static_cast<long long>(value));
}
// %g keeps six significant digits, so a value does not always survive a write and a read:
// 3.14159265 is written as "3.14159".
nstl::string DoubleText(double value) { return StrFmt::FormatA("%g", value); }
// Widened to double and given the same six-digit %g text.
nstl::string FloatText(float value) { return DoubleText(static_cast<double>(value)); }

nstl::string TypeName(const CObjectBase* object) {
  // typeid of the dereferenced object yields its dynamic type, so the warning names the
  // most-derived class.
  const char* mangled = typeid(*object).name();
  int status = 0;
  // __cxa_demangle allocates the readable name with malloc; on failure status is nonzero and the
  // mangled text is used, and free of a null pointer does nothing.
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  nstl::string name(status == 0 && readable ? readable : mangled);
  std::free(readable);
  return name;
}

// The object's whole address, so that no two live objects share a key on a 64-bit machine; a
// null object gets "00000000", the text that reads back as null.
nstl::string ObjectKey(const CObjectBase* object) {
  // %08llx pads to at least eight lowercase digits: address 0x1a2b gives "00001a2b", and longer
  // addresses print all their digits.
  return StrFmt::FormatA("%08llx",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
}

nstl::string FormatGuid(const GUID& g) {
  // Uppercase digits in 8-4-4-4-12 groups; Data4[0..1] form the fourth group and Data4[2..7] the
  // last, matching the offsets ParseGuid reads.
  return StrFmt::FormatA("%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X", g.Data1, g.Data2,
                         g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                         g.Data4[5], g.Data4[6], g.Data4[7]);
}

// The digit pairs sit at fixed positions of the 36-character form; the hyphens are not
// examined. The caller has checked the length.
GUID ParseGuid(const char* t) {
  GUID g;
  g.Data1 = HexRun(t, 8);
  g.Data2 = static_cast<uint16_t>(HexRun(t + 9, 4));
  g.Data3 = static_cast<uint16_t>(HexRun(t + 14, 4));
  g.Data4[0] = static_cast<uint8_t>(HexRun(t + 19, 2));
  g.Data4[1] = static_cast<uint8_t>(HexRun(t + 21, 2));
  // The last group starts at 24, after the hyphen at 23; pair i sits at 24 + 2i, so i = 5 reads
  // positions 34 and 35.
  for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(HexRun(t + 24 + 2 * i, 2));
  return g;
}

// Up to and including the last separator, with '\' taken as '/'.
nstl::string FolderOf(const nstl::string& path) {
  nstl::string folder = PathUtil::ToForwardSlashes(path);
  size_t slash = folder.rfind('/');
  // Example: "data\maps\a.xml" gives "data/maps/", and a bare "a.xml" gives the empty folder; the
  // trailing slash lets a file name be appended directly.
  return slash == nstl::string::npos ? nstl::string() : folder.substr(0, slash + 1);
}

}  // namespace

CXMLChunkSaver::CXMLChunkSaver(CDataStream* stream, const nstl::string& documentPath, bool reading,
                               StringMap* variables)
    : reading_(reading), documentPath_(documentPath) {
  if (!stream) DIAG_WARN("Can't initialize saver from empty stream");
  // folderTrackingOff_ starts false, so this always seeds the folder stack, before
  // ReadSharedObjects lets objects read paths.
  SetDocumentPath(documentPath);
  if (!reading) {
    // Open fails for a null stream as well as a read-only one; testing stream keeps the read-only
    // warning from doubling the null-stream one above.
    if (!writer_.Open(stream) && stream) DIAG_WARN("Read only stream passed");
    return;
  }
  reader_.Open(stream, variables);
  if (!reader_.IsOk()) {
    DIAG_WARN("Can't find root node");
    return;
  }
  // Shared objects are made and filled here, before the caller reads anything, so each
  // LoadObjectRef during the caller's Serialize can find its object.
  ReadSharedObjects();
}

nstl::string CXMLChunkSaver::SharedItemKey() {
  nstl::string key;
  // Called with an Item chunk open; it enters and leaves __ServerPtr, so the position is the same
  // on return.
  if (StartChunk("__ServerPtr", 0)) {
    DataChunkString(&key);
    FinishChunk();
  }
  return key;
}

// Two passes: every object exists before any of them reads its fields, so references between
// them resolve in any order.
void CXMLChunkSaver::ReadSharedObjects() {
  // Without this section nothing is created and every LoadObjectRef key finds nothing.
  if (!StartChunk("SharedClasses", 0)) return;
  int32_t count = CountChunks();
  for (int32_t i = 1; i <= count; ++i) {
    if (!StartChunk("Item", i)) continue;
    // All ones becomes -1 once cast for Create, and is passed as such unless AddInt reads a value.
    uint32_t classId = static_cast<uint32_t>(-1);
    AddInt(this, "__ClassTypeID", 0, &classId);
    nstl::string key = SharedItemKey();
    // The item is closed after its id and key; the object's own fields wait for the second pass.
    FinishChunk();
    // No reference can name an object without a key.
    if (key.empty() || key == kNullKey) continue;
    CObjectRef<CObjectBase> object(
        ObjectFactory<CObjectBase>::Create(static_cast<int32_t>(classId)));
    if (!object) continue;
    if (!dynamic_cast<ISerializable*>(object.Get())) {
      DIAG_WARN("Wrong data type");
      continue;
    }
    // A repeated key keeps the first item's object; in the second pass each item with that key
    // finds this object and deserializes into it, in document order.
    if (sharedByKey_.find(key) != sharedByKey_.end()) continue;
    sharedByKey_.insert(key, object);
    // sharedRead_ holds document order for ListSharedObjects, which the hash map does not.
    sharedRead_.push_back(object);
  }
  for (int32_t i = 1; i <= count; ++i) {
    if (!StartChunk("Item", i)) continue;
    // The key is read again rather than remembered by index, so items skipped above (no key, no
    // object, wrong type) find nothing here.
    auto found = sharedByKey_.find(SharedItemKey());
    if (found != sharedByKey_.end())
      dynamic_cast<ISerializable*>(found->second.Get())->Serialize(this);
    FinishChunk();
  }
  // Closes SharedClasses before the caller starts reading.
  FinishChunk();
}

void CXMLChunkSaver::WriteSharedObjects() {
  // An object's fields may queue further objects, so the queue can grow while it is written.
  for (size_t i = 0; i < sharedQueue_.size(); ++i) {
    // Taken by value because Serialize may push onto sharedQueue_ and move its storage.
    CObjectRef<CObjectBase> object = sharedQueue_[i];
    // Each item starts afresh, so one object's unbalanced chunk calls cannot move the next.
    if (!writer_.EnterSharedItem()) return;
    int32_t classId = ObjectFactory<CObjectBase>::GetTypeId(object.Get());
    // The negative id is still written and only warned about; reading it back hands that id to the
    // factory.
    if (classId < 0)
      DIAG_WARNF("Unregistered object of type \"%s\"", TypeName(object.Get()).c_str());
    // Goes through the same "%d" path as any int field.
    DataChunkInt("__ClassTypeID", &classId, 0);
    // The key goes where the reading side looks for it.
    writer_.AddValue("__ServerPtr", ObjectKey(object.Get()));
    if (auto* serializable = dynamic_cast<ISerializable*>(object.Get()))
      serializable->Serialize(this);
  }
}

bool CXMLChunkSaver::WriteDocument() {
  // Shared objects go in only now, after the caller's fields have queued every reference they
  // make.
  if (writer_.IsPending()) WriteSharedObjects();
  return writer_.Write();
}

// Destructor, Dispose and Reset all go through Close, so a saver ended early still writes its
// pending document.
CXMLChunkSaver::~CXMLChunkSaver() { Close(); }

void CXMLChunkSaver::Dispose() { Close(); }

void CXMLChunkSaver::Reset() { Close(); }

bool CXMLChunkSaver::StartChunk(const char* name, int32_t index) {
  if (!reading_) return writer_.Enter(name, index);
  nstl::string item;
  // index is 1-based: index 3 checks the third child, GetChild(2), warns if it is not Item or
  // item, and still leaves the decision to reader_.Enter.
  if (index >= 1 && reader_.GetChild(index - 1, &item, nullptr) && !IsItemName(item))
    DIAG_WARNF("Wrong %dth item of container (%s)", index, item.c_str());
  return reader_.Enter(name, index);
}

// Each successful StartChunk needs exactly one FinishChunk; the callers here call it only after
// StartChunk succeeded.
void CXMLChunkSaver::FinishChunk() {
  if (reading_)
    reader_.Leave();
  else
    writer_.Leave();
}

template <class T, class Format, class Parse>
bool CXMLChunkSaver::NamedValue(const char* name, T* value, bool integer, Format format,
                                Parse parse) {
  if (!value) return false;
  // The index argument of the typed wrappers is not passed on; a value is keyed by name only.
  if (!reading_) return writer_.AddValue(name, format(*value));
  nstl::string text;
  XmlChunkReader::Lookup found = reader_.FindValue(name, integer, &text);
  // *value is untouched unless text was found. integer lets the reader report a missing integer as
  // kKeep, so the default stays and the call succeeds; bool, float and double pass false.
  if (found != XmlChunkReader::Lookup::kText) return found == XmlChunkReader::Lookup::kKeep;
  *value = parse(text);
  return true;
}

bool CXMLChunkSaver::DataChunkBool(const char* name, bool* value, int32_t) {
  return NamedValue(name, value, false, BoolText, ParseBoolText);
}

bool CXMLChunkSaver::DataChunkFloat(const char* name, float* value, int32_t) {
  return NamedValue(name, value, false, FloatText, ParseFloatText);
}

bool CXMLChunkSaver::DataChunkDouble(const char* name, double* value, int32_t) {
  return NamedValue(name, value, false, DoubleText, ParseDoubleText);
}

bool CXMLChunkSaver::DataChunkInt64(const char* name, int64_t* value, int32_t) {
  return NamedValue(name, value, true, Int64Text, ParseInt64Text);
}

bool CXMLChunkSaver::DataChunkInt(const char* name, int32_t* value, int32_t) {
  return NamedValue(name, value, true, IntText, ParseInt32);
}

// The text of the current chunk itself, not a named child, so callers enter the element first, as
// DataChunkGuid does.
bool CXMLChunkSaver::ChunkText(nstl::string* text) {
  return reading_ ? reader_.Text(text) : writer_.SetText(*text);
}

bool CXMLChunkSaver::DataChunkGuid(const char* name, GUID* value, int32_t index) {
  if (!value || !StartChunk(name, index)) return false;
  // Writing fills text before ChunkText; reading starts empty and ChunkText fills it.
  nstl::string text = reading_ ? nstl::string() : FormatGuid(*value);
  bool done = ChunkText(&text);
  if (done && reading_) {
    // Longer text is accepted, and anything past position 35 is ignored.
    if (text.size() < kGuidTextLength) {
      DIAG_WARN("Getting out of bounds");
      done = false;
    } else {
      *value = ParseGuid(text.c_str());
    }
  }
  FinishChunk();
  return done;
}

bool CXMLChunkSaver::DataChunkRaw(const char* name, void* data, uint32_t size, int32_t index) {
  // A null buffer is allowed only with size 0.
  if (!data && size) return false;
  // With no name the bytes are the current chunk's text, so the caller must already be inside the
  // element.
  bool enter = HasName(name);
  if (enter && !StartChunk(name, index)) return false;
  if (size == 0) DIAG_WARN("Wrong size passed");
  // Size 0 writes empty text.
  nstl::string text = reading_ || size == 0 ? nstl::string() : StrProc::BytesToHex(data, size);
  const bool done = ChunkText(&text);
  if (done && reading_) {
    auto* bytes = static_cast<uint8_t*>(data);
    if (text.empty()) {
      // Empty text zero-fills the buffer rather than leaving its old contents.
      if (size) std::memset(bytes, 0, size);
    } else {
      // Example: size 4 with 10 digits warns and fills 4 bytes; with 6 digits it warns and fills
      // 3.
      if (text.size() != 2 * uint64_t(size)) DIAG_WARN("Wrong bin chunk size");
      // Never more than the caller's buffer, whatever length the document claims; a text cut
      // short, or spoilt by a character that is no digit, leaves the bytes after it as they are.
      size_t pairs = text.size() / 2 < size ? text.size() / 2 : size;
      StrProc::HexToBytes(text.c_str(), 2 * pairs, bytes, size, nullptr);
    }
  }
  if (enter) FinishChunk();
  return done;
}

bool CXMLChunkSaver::DataChunkWString(nstl::wstring* value) {
  if (!value) return false;
  nstl::string utf8;
  // Wide strings are held as UTF-8 in the document; a failed ChunkText leaves *value as it was.
  if (!reading_) StrProc::WideToMultiByte(&utf8, *value);
  if (!ChunkText(&utf8)) return false;
  if (reading_) StrProc::MultiByteToWide(value, utf8);
  return true;
}

// Narrow strings are stored and returned without conversion.
bool CXMLChunkSaver::DataChunkString(nstl::string* value) { return value && ChunkText(value); }

void CXMLChunkSaver::SaveObjectRef(CObjectBase* object) {
  if (reading_) return;
  nstl::string key = ObjectKey(object);
  // The key is set for null objects too; only a non-null object is queued, and a failed SetText
  // queues nothing.
  if (!writer_.SetText(key) || !object) return;
  if (ObjectFactory<CObjectBase>::GetTypeId(object) < 0)
    DIAG_WARNF("trying to save unregistered object \"%s\"", TypeName(object).c_str());
  // keysWritten_ queues each object once however often it is referenced, so WriteSharedObjects
  // emits one item per object.
  if (keysWritten_.find(key) == keysWritten_.end()) {
    keysWritten_.insert(key, true);
    sharedQueue_.push_back(CObjectRef<CObjectBase>(object));
  }
}

CObjectBase* CXMLChunkSaver::LoadObjectRef() {
  nstl::string key;
  // Reading only.
  if (!reading_ || !reader_.Text(&key) || key == kNullKey) return nullptr;
  auto found = sharedByKey_.find(key);
  // A key with no shared object reads as null rather than failing.
  return found != sharedByKey_.end() ? found->second.Get() : nullptr;
}

int32_t CXMLChunkSaver::ListSharedObjects(nstl::vector<CObjectRef<CObjectBase>>* out) {
  if (!out) return 0;
  // Appends without clearing out; the return counts shared objects, not out's final size.
  for (const CObjectRef<CObjectBase>& object : sharedRead_) out->push_back(object);
  return static_cast<int32_t>(sharedRead_.size());
}

int32_t CXMLChunkSaver::CountChunks() {
  return reading_ ? reader_.CountChildren() : writer_.CountChildren();
}

// Writing leaves name and text untouched.
void CXMLChunkSaver::GetChunk(int32_t i, nstl::string* name, nstl::string* text) {
  if (reading_) reader_.GetChild(i, name, text);
}

bool CXMLChunkSaver::GetGlobalFlag() { return g_globalFlag.load(); }

// Returns the value it stored.
bool CXMLChunkSaver::SetGlobalFlag(bool value) {
  g_globalFlag.store(value);
  return value;
}

void CXMLChunkSaver::SetDocumentPath(const nstl::string& path) {
  // While tracking is off the stack is left alone, so paths keep resolving against the folder
  // current when it was switched off.
  if (folderTrackingOff_) return;
  // A new document path drops every pushed folder, leaving just that document's folder.
  folders_.clear();
  PushFolderText(path);
}

// Each push needs one PopFolder.
void CXMLChunkSaver::PushFolder(const nstl::string& path) {
  if (folderTrackingOff_) return;
  PushFolderText(path);
}

void CXMLChunkSaver::PushFolderText(const nstl::string& path) {
  folders_.push_back(FolderOf(path));
  // currentFolder_ copies the top entry for AttributeString to resolve relative paths against.
  currentFolder_ = folders_.back();
}

void CXMLChunkSaver::PopFolder() {
  if (folderTrackingOff_) return;
  if (folders_.empty()) {
    DIAG_WARN("Poping from empty stack!");
    return;
  }
  folders_.pop_back();
  // Popping the last entry leaves currentFolder_ empty, so relative paths then get no folder in
  // front.
  currentFolder_ = folders_.empty() ? nstl::string() : folders_.back();
}

void CXMLChunkSaver::GetDocumentPath(nstl::string* out) {
  // The constructor's path; SetDocumentPath changes only the folder stack, not this.
  if (out) *out = documentPath_;
}

bool CXMLChunkSaver::AttributeWString(const char* name, nstl::wstring* value) {
  if (!value) return false;
  nstl::string utf8;
  if (!reading_) {
    StrProc::WideToMultiByte(&utf8, *value);
    writer_.SetAttribute(name, utf8);
    return false;
  }
  if (!reader_.Attribute(name, &utf8)) return false;
  StrProc::MultiByteToWide(value, utf8);
  return true;
}

bool CXMLChunkSaver::AttributeString(const char* name, nstl::string* value) {
  if (!value) return false;
  if (!reading_) return writer_.SetAnsiAttribute(name, *value);
  // currentFolder_ lets the reader place a relative path against the folder on top of the stack.
  return reader_.AnsiAttribute(name, currentFolder_, value);
}

template <class T, class Format, class Parse>
bool CXMLChunkSaver::AttributeValue(const char* name, T* value, Format format, Parse parse) {
  if (!value) return false;
  if (!reading_) return writer_.SetAttribute(name, format(*value));
  nstl::string text;
  // An empty attribute counts as absent: *value is kept and false returned, so the parsers always
  // get at least one character.
  if (!reader_.Attribute(name, &text) || text.empty()) return false;
  *value = parse(text);
  return true;
}

bool CXMLChunkSaver::AttributeDouble(const char* name, double* value) {
  return AttributeValue(name, value, DoubleText, ParseDoubleText);
}

bool CXMLChunkSaver::AttributeFloat(const char* name, float* value) {
  return AttributeValue(name, value, FloatText, ParseFloatText);
}

bool CXMLChunkSaver::AttributeInt(const char* name, int32_t* value) {
  return AttributeValue(name, value, IntText, ParseInt32);
}

bool CXMLChunkSaver::AttributeBool(const char* name, bool* value) {
  return AttributeValue(name, value, BoolText, ParseBoolText);
}

// Adds an empty scope at the end; SetVar and GetVar use only this innermost scope and never look
// outward.
void CXMLChunkSaver::PushVarScope() { varScopes_.emplace(varScopes_.end()); }

void CXMLChunkSaver::SetVar(const nstl::string& name, const nstl::string& value) {
  // With no scope pushed the value is dropped, and GetVar finds nothing.
  if (varScopes_.empty()) return;
  auto& scope = varScopes_.back();
  auto found = scope.find(name);
  // A name already in the innermost scope is overwritten.
  if (found != scope.end())
    found->second = value;
  else
    scope.insert(name, value);
}

bool CXMLChunkSaver::GetVar(const nstl::string& name, nstl::string* value) {
  if (varScopes_.empty() || !value) return false;
  auto& scope = varScopes_.back();
  auto found = scope.find(name);
  if (found == scope.end()) return false;
  *value = found->second;
  return true;
}

void CXMLChunkSaver::PopVarScope() {
  if (!varScopes_.empty()) varScopes_.pop_back();
}

// Reading reports whether the document had a root; writing prints the document.
bool CXMLChunkSaver::Finish() { return reading_ ? IsOk() : WriteDocument(); }

bool CXMLChunkSaver::IsOk() { return reading_ ? reader_.IsOk() : writer_.IsOk(); }

void CXMLChunkSaver::Close() {
  // Writing goes first so the document reaches the stream before writer_ closes; the clears then
  // release every object reference the saver held in its maps and queues.
  if (!reading_) WriteDocument();
  reader_.Close();
  writer_.Close();
  folders_.clear();
  currentFolder_ = nstl::string();
  sharedByKey_.clear();
  sharedRead_.clear();
  keysWritten_.clear();
  sharedQueue_.clear();
  varScopes_.clear();
}
