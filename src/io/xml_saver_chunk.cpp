/*
 * Implements the XML saver directly on an NXml::CXmlReader element tree for reading and an NLXML
 * document for writing, with the reading flag from construction choosing which half of the state
 * each member uses. The cursor is a current element plus a stack of parents on each side:
 * StartChunk pushes and descends, and FinishChunk pops. Values are texts: the helpers here format
 * and parse numbers, bools, GUIDs and raw bytes, and reading decodes XML entities and may take
 * values from the variables map instead. Shared objects are keyed by address: SaveObjectRef queues
 * each object once, WriteDocument appends them under SharedClasses and prints the whole document
 * to the stream once, and reading rebuilds them in two passes at construction. Hrefs resolve
 * against a folder stack, and Close writes, then drops, everything.
 */
#include "io/xml_saver_chunk.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "basic/object_factory.h"
#include "basic/path_util.h"
#include "basic/str_fmt.h"
#include "basic/str_proc.h"
#include "io/data_stream.h"
#include "io/xml_reader.h"
#include "nstl/diag.h"

namespace {

// Process-wide rather than per saver: every instance shares this value, and the atomic avoids a
// data race between savers.
std::atomic<bool> g_globalFlag{false};

// Initial reserve of the read stack; deeper nesting grows the vector.
constexpr size_t kReadStackSlots = 50;
// 32 hex digits plus four hyphens; shorter text is refused before ParseGuid reads offsets up to
// 35.
constexpr size_t kGuidTextLength = 36;
constexpr char kNullKey[] = "00000000";

// On the writing side an unnamed, non-positional chunk adds no element and stays on the current
// one, though it still pushes.
bool HasName(const char* name) { return name && *name; }

// strcmp needs a non-null name; FindValue calls this only after HasName has passed.
bool IsItemName(const char* name) {
  return std::strcmp(name, "Item") == 0 || std::strcmp(name, "item") == 0;
}

// Digits are not validated: anything that is not a hexadecimal digit counts as 0.
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return 0;
}

// Ends the "0x" loop in ParseInteger at the first non-digit, whereas HexValue would map that byte
// to 0 and continue.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The digits of [p, p + count); the caller has checked that they lie inside the text.
uint32_t HexRun(const char* p, size_t count) {
  // Four bits per digit: "1F" gives 31; DataChunkRaw uses two digits per byte, ParseGuid up to
  // eight.
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 4) | HexValue(p[i]);
  return value;
}

// "0x" and hexadecimal digits, or an optional '-' and decimal digits, up to the first other
// byte. Digits beyond the word wrap around, as they do in the word the value ends up in; the
// arithmetic is unsigned so that hostile input cannot overflow a signed type.
uint64_t ParseInteger(const char* p) {
  uint64_t value = 0;
  // Only a lowercase x selects hex; "0X12" takes the decimal branch and reads as 0.
  if (p[0] == '0' && p[1] == 'x') {
    for (p += 2; IsHexDigit(*p); ++p) value = (value << 4) | HexValue(*p);
    return value;
  }
  bool negative = *p == '-';
  if (negative) ++p;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + uint64_t(*p - '0');
  // Negation stays unsigned: "-5" gives 2^64 - 5, whose low 32 bits read back as -5 in ParseInt32.
  return negative ? 0 - value : value;
}

int32_t ParseInt32(const nstl::string& text) {
  // Keeps the low 32 bits: "4294967297" (2^32 + 1) reads as 1, "0xFFFFFFFF" as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(ParseInteger(text.c_str())));
}

// Whatever "%g" wrote, exponents included, in the "C" locale.
double ParseDoubleText(const nstl::string& text) { return StrProc::ParseDouble(text.c_str()); }
float ParseFloatText(const nstl::string& text) { return StrProc::ParseFloat(text.c_str()); }

bool ParseBoolText(const nstl::string& text) {
  // Callers reach this only with non-empty text: FindValue gives kText only for non-empty text,
  // and the attribute readers return first on empty.
  char c = text[0];
  return c == '1' || c == 'T' || c == 't';
}

// A literal; WriteValue and WriteAttribute turn it into a string.
const char* BoolText(bool value) { return value ? "true" : "false"; }

nstl::string TypeName(const CObjectBase* object) {
  // typeid of the dereferenced object gives its dynamic type, so warnings name the most-derived
  // class.
  const char* mangled = typeid(*object).name();
  int status = 0;
  // The result is malloc'd; on failure status is nonzero and the mangled text is used instead.
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  nstl::string name(status == 0 && readable ? readable : mangled);
  std::free(readable);
  return name;
}

// The object's whole address, so that no two live objects share a key on a 64-bit machine; a
// null object gets "00000000", the text that reads back as null.
nstl::string ObjectKey(const CObjectBase* object) {
  // %08llx pads to at least eight lowercase digits: address 0x1a2b gives "00001a2b".
  return StrFmt::FormatA("%08llx",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
}

nstl::string FormatGuid(const GUID& g) {
  // Uppercase 8-4-4-4-12 groups; Data4[0..1] form the fourth group and Data4[2..7] the last, at
  // the offsets ParseGuid reads.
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
  // The last group starts at 24; pair i = 5 reads positions 34 and 35.
  for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(HexRun(t + 24 + 2 * i, 2));
  return g;
}

// Up to and including the last separator, with '\' taken as '/'.
nstl::string FolderOf(const nstl::string& path) {
  nstl::string folder = PathUtil::ToForwardSlashes(path);
  size_t slash = folder.rfind('/');
  // Example: "data\maps\a.xml" gives "data/maps/", a bare "a.xml" the empty folder; the trailing
  // slash lets a name be appended directly.
  return slash == nstl::string::npos ? nstl::string() : folder.substr(0, slash + 1);
}

// The folders are '/'-separated, so the resolved path is too, whichever separators the
// document used.
void ResolveDots(nstl::string* path) {
  // Only paths containing ".." go through Normalize; all others are returned as they are.
  if (path->find("..") != nstl::string::npos) *path = PathUtil::Normalize(*path, '/');
}

// Documents are UTF-8; a text that is not keeps its bytes rather than being dropped.
nstl::string ToAnsi(const nstl::string& utf8) {
  nstl::string ansi;
  if (!StrProc::Utf8ToAnsi(&ansi, utf8)) ansi = utf8;
  return ansi;
}

// Applied to every string attribute AttributeString writes; the reading side undoes it with
// ToAnsi.
nstl::string ToUtf8(const nstl::string& ansi) {
  nstl::string utf8;
  StrProc::AnsiToUtf8(&utf8, ansi);
  return utf8;
}

}  // namespace

CXMLChunkSaver::CXMLChunkSaver(CDataStream* stream, const nstl::string& documentPath, bool reading,
                               StringMap* variables)
    : variables_(variables), reading_(reading), documentPath_(documentPath) {
  if (!stream) DIAG_WARN("Can't initialize saver from empty stream");
  // variables_ is set first and the folder stack seeded before InitReading, because
  // ReadSharedObjects already runs objects' Serialize, which may read "var" texts and hrefs.
  SetDocumentPath(documentPath);
  if (reading)
    InitReading(stream);
  else
    InitWriting(stream);
}

CXMLChunkSaver::~CXMLChunkSaver() { Close(); }

void CXMLChunkSaver::Dispose() { Close(); }

void CXMLChunkSaver::Reset() { Close(); }

void CXMLChunkSaver::InitReading(CDataStream* stream) {
  readStack_.reserve(kReadStackSlots);
  // The reader parses the whole read buffer [begin, begin + GetSize()); a null stream or a stream
  // without a read buffer leaves reader_ unset and ends in the root warning.
  const uint8_t* bytes = stream ? stream->GetReadBuffer() : nullptr;
  if (bytes) {
    const char* begin = reinterpret_cast<const char*>(bytes);
    reader_ = new NXml::CXmlReader(begin, begin + stream->GetSize());
  }
  // The cursor starts at the root element.
  readCurrent_ = reader_ ? reader_->GetRoot() : nullptr;
  if (!readCurrent_) {
    DIAG_WARN("Can't find root node");
    return;
  }
  // Shared objects are rebuilt before the caller reads anything, so its LoadObjectRef calls can
  // find them.
  ReadSharedObjects();
}

void CXMLChunkSaver::InitWriting(CDataStream* stream) {
  if (!stream) return;
  // Without a writable stream stream_ stays unset, and WriteDocument later reports false.
  if (!(stream->GetFlags() & CDataStream::kWritable)) {
    DIAG_WARN("Read only stream passed");
    return;
  }
  stream_ = stream;
  // A declaration, then a single "Base" root under which the caller's chunks and the SharedClasses
  // section all go.
  document_.AddChild(new NLXML::CXMLDeclaration());
  writeRoot_ = new NLXML::CXMLElement("Base");
  document_.AddChild(writeRoot_);
  writeCurrent_ = writeRoot_;
  // writeOk_ starts from the stream's state; WriteDocument only ever lowers it.
  writeOk_ = !stream->IsFailed();
}

// Two passes: every object exists before any of them reads its fields, so references between
// them resolve in any order.
void CXMLChunkSaver::ReadSharedObjects() {
  if (!StartChunk("SharedClasses", 0)) return;
  int32_t count = CountChunks();
  for (int32_t i = 1; i <= count; ++i) {
    if (!StartChunk("Item", i)) continue;
    uint32_t classId = static_cast<uint32_t>(-1);
    // All ones becomes -1 once cast for Create, and is passed as such unless AddInt reads a value.
    AddInt(this, "__ClassTypeID", 0, &classId);
    nstl::string key;
    // An item with no __ServerPtr child gets an empty key and is skipped below.
    if (StartChunk("__ServerPtr", 0)) {
      DataChunkString(&key);
      FinishChunk();
    }
    // The item is closed after its id and key; the object's fields wait for the second pass.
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
    // finds it and deserializes into it, in document order.
    if (sharedByKey_.find(key) != sharedByKey_.end()) continue;
    sharedByKey_.insert(key, object);
    // sharedRead_ keeps document order for ListSharedObjects.
    sharedRead_.push_back(object);
  }
  for (int32_t i = 1; i <= count; ++i) {
    if (!StartChunk("Item", i)) continue;
    nstl::string key;
    // The key is read again rather than remembered by index, so items skipped in the first pass
    // find nothing here.
    if (StartChunk("__ServerPtr", 0)) {
      DataChunkString(&key);
      FinishChunk();
    }
    auto found = sharedByKey_.find(key);
    if (found != sharedByKey_.end())
      dynamic_cast<ISerializable*>(found->second.Get())->Serialize(this);
    FinishChunk();
  }
  // Closes SharedClasses, returning the cursor to the root.
  FinishChunk();
}

bool CXMLChunkSaver::StartChunk(const char* name, int32_t index) {
  if (!reading_) {
    if (!writeCurrent_) return false;
    // Writing always pushes, even when no element is added, so each true return needs one
    // FinishChunk.
    writeStack_.push_back(writeCurrent_);
    // Positional chunks are always named "Item", whatever name says; index 0 with a name adds that
    // element; index 0 with no name stays put.
    if (index >= 1)
      writeCurrent_ = writeCurrent_->AddElement("Item");
    else if (HasName(name))
      writeCurrent_ = writeCurrent_->AddElement(name);
    return true;
  }
  if (!readCurrent_) return false;
  const NXml::SElement* next = readCurrent_;
  // Reading: index 0 with a name enters the named child; index 0 without one re-enters the current
  // element.
  if (index < 1) {
    if (HasName(name)) {
      next = FindChild(readCurrent_, name);
      if (!next) return false;
    }
  } else {
    const auto& children = readCurrent_->children;
    // index is 1-based; a position past the end fails without pushing.
    if (static_cast<size_t>(index - 1) >= children.size()) return false;
    next = children[static_cast<size_t>(index - 1)];
    if (!next->NameIs("Item") && !next->NameIs("item"))
      DIAG_WARNF("Wrong %dth item of container (%s)", index, next->Name().c_str());
    // A positional child with a "skiped" attribute is refused, after the name warning above may
    // already have fired.
    if (next->FindAttribute("skiped")) return false;
  }
  readStack_.push_back(readCurrent_);
  readCurrent_ = next;
  return true;
}

void CXMLChunkSaver::FinishChunk() {
  if (!reading_) {
    // An empty stack nulls the cursor, and StartChunk and the value calls fail from then on.
    if (writeStack_.empty()) {
      writeCurrent_ = nullptr;
      return;
    }
    writeCurrent_ = writeStack_.back();
    writeStack_.pop_back();
    return;
  }
  if (readStack_.empty()) {
    readCurrent_ = nullptr;
    return;
  }
  readCurrent_ = readStack_.back();
  readStack_.pop_back();
}

const NXml::SElement* CXMLChunkSaver::FindChild(const NXml::SElement* parent, const char* name) {
  const auto& children = parent->children;
  size_t count = children.size();
  // The search starts just after the last match in the same parent and wraps, so fields read in
  // document order match on the first comparison. Example: children a, b, c with the last hit at b
  // (1); looking up c checks 2 first, looking up a checks 2, then wraps to 0.
  size_t start = (parent == hintParent_ && hintIndex_ + 1 < count) ? hintIndex_ + 1 : 0;
  for (size_t k = 0; k < count; ++k) {
    // Wraps k past the end back to the front, so every child is checked exactly once.
    size_t i = start + k < count ? start + k : start + k - count;
    if (children[i]->NameIs(name)) {
      // One hint for all parents: a match under any other parent replaces it.
      hintParent_ = parent;
      hintIndex_ = i;
      return children[i];
    }
  }
  return nullptr;
}

nstl::string CXMLChunkSaver::ElementText(const NXml::SElement* element) const {
  // With a variables map, an element carrying "var" takes its value from the map by that
  // attribute's text and ignores its own text; an unknown variable gives empty text, which
  // FindValue treats as missing.
  if (variables_) {
    if (const NXml::SAttribute* var = element->FindAttribute("var")) {
      auto found = variables_->values.find(AttributeText(var));
      return found != variables_->values.end() ? found->second : nstl::string();
    }
  }
  nstl::string text = element->Text();
  // Entities are decoded after the text is taken, and also in variable names via AttributeText.
  NXml::DecodeEntitiesInPlace(&text);
  return text;
}

nstl::string CXMLChunkSaver::AttributeText(const NXml::SAttribute* attribute) {
  nstl::string text = attribute->Value();
  NXml::DecodeEntitiesInPlace(&text);
  return text;
}

CXMLChunkSaver::Lookup CXMLChunkSaver::FindValue(const char* name, bool integer,
                                                 nstl::string* text) {
  if (!readCurrent_ || !HasName(name)) return Lookup::kMissing;
  // A child element with that name is looked for first; only if none exists does the lookup fall
  // back to an attribute or an "item" child.
  if (const NXml::SElement* child = FindChild(readCurrent_, name)) {
    *text = ElementText(child);
    // An empty child element is missing even for integers; only an absent or empty attribute, or
    // an empty "item" child, keeps an integer's default.
    return text->empty() ? Lookup::kMissing : Lookup::kText;
  }
  // An integer that is not there keeps the caller's default and still counts as read.
  Lookup absent = integer ? Lookup::kKeep : Lookup::kMissing;
  if (!IsItemName(name)) {
    const NXml::SAttribute* attribute = readCurrent_->FindAttribute(name);
    if (!attribute) return absent;
    *text = AttributeText(attribute);
  } else {
    // For Item or item names a child named "item" is searched instead of an attribute.
    const NXml::SElement* item = FindChild(readCurrent_, "item");
    if (!item) return Lookup::kMissing;
    *text = ElementText(item);
  }
  return text->empty() ? absent : Lookup::kText;
}

bool CXMLChunkSaver::WriteValue(const char* name, const nstl::string& text) {
  if (!writeCurrent_ || !HasName(name)) return false;
  // Each call appends a new element, so writing a name twice gives two elements, and reading finds
  // the first match after the hint.
  writeCurrent_->AddElement(name)->SetValue(text);
  return true;
}

bool CXMLChunkSaver::DataChunkBool(const char* name, bool* value, int32_t) {
  if (!value) return false;
  if (!reading_) return WriteValue(name, BoolText(*value));
  nstl::string text;
  // false: a missing bool fails, where a missing integer keeps its default.
  Lookup found = FindValue(name, false, &text);
  if (found != Lookup::kText) return found == Lookup::kKeep;
  *value = ParseBoolText(text);
  return true;
}

bool CXMLChunkSaver::DataChunkFloat(const char* name, float* value, int32_t) {
  if (!value) return false;
  // %g keeps six significant digits: 3.14159265 is written as "3.14159".
  if (!reading_) return WriteValue(name, StrFmt::FormatA("%g", static_cast<double>(*value)));
  nstl::string text;
  Lookup found = FindValue(name, false, &text);
  if (found != Lookup::kText) return found == Lookup::kKeep;
  *value = ParseFloatText(text);
  return true;
}

bool CXMLChunkSaver::DataChunkDouble(const char* name, double* value, int32_t) {
  if (!value) return false;
  if (!reading_) return WriteValue(name, StrFmt::FormatA("%g", *value));
  nstl::string text;
  Lookup found = FindValue(name, false, &text);
  if (found != Lookup::kText) return found == Lookup::kKeep;
  *value = ParseDoubleText(text);
  return true;
}

bool CXMLChunkSaver::DataChunkInt64(const char* name, int64_t* value, int32_t) {
  if (!value) return false;
  if (!reading_) return WriteValue(name, StrFmt::FormatA("%lld", static_cast<long long>(*value)));
  nstl::string text;
  Lookup found = FindValue(name, true, &text);
  if (found != Lookup::kText) return found == Lookup::kKeep;
  *value = static_cast<int64_t>(ParseInteger(text.c_str()));
  return true;
}

bool CXMLChunkSaver::DataChunkInt(const char* name, int32_t* value, int32_t) {
  if (!value) return false;
  if (!reading_) return WriteValue(name, StrFmt::FormatA("%d", *value));
  nstl::string text;
  Lookup found = FindValue(name, true, &text);
  if (found != Lookup::kText) return found == Lookup::kKeep;
  *value = ParseInt32(text);
  return true;
}

bool CXMLChunkSaver::DataChunkGuid(const char* name, GUID* value, int32_t index) {
  if (!value || !StartChunk(name, index)) return false;
  bool done = false;
  if (!reading_) {
    if (writeCurrent_) {
      // The GUID is the text of the chunk element itself, not a named child.
      writeCurrent_->SetValue(FormatGuid(*value));
      done = true;
    }
  } else if (readCurrent_) {
    nstl::string text = ElementText(readCurrent_);
    // Longer text is accepted and anything past position 35 ignored.
    if (text.size() < kGuidTextLength) {
      DIAG_WARN("Getting out of bounds");
    } else {
      *value = ParseGuid(text.c_str());
      done = true;
    }
  }
  FinishChunk();
  return done;
}

bool CXMLChunkSaver::DataChunkRaw(const char* name, void* data, uint32_t size, int32_t index) {
  // A null buffer is allowed only with size 0.
  if (!data && size) return false;
  // With no name the bytes are the current element's text, so the caller must already be inside
  // it.
  bool enter = HasName(name);
  if (enter && !StartChunk(name, index)) return false;
  if (size == 0) DIAG_WARN("Wrong size passed");
  bool done = false;
  if (!reading_) {
    if (writeCurrent_) {
      // Size 0 writes empty text.
      writeCurrent_->SetValue(size ? StrProc::BytesToHex(data, size) : nstl::string());
      done = true;
    }
  } else if (readCurrent_) {
    nstl::string text = ElementText(readCurrent_);
    auto* bytes = static_cast<uint8_t*>(data);
    if (text.empty()) {
      // Empty text zero-fills the buffer rather than leaving its old contents.
      if (size) std::memset(bytes, 0, size);
    } else {
      // Example: size 4 with 10 digits warns and fills 4 bytes; 6 digits warns, fills 3 and leaves
      // byte 3 as it was.
      if (text.size() != 2 * uint64_t(size)) DIAG_WARN("Wrong bin chunk size");
      // Never more than the caller's buffer, whatever length the document claims.
      size_t count = text.size() / 2 < size ? text.size() / 2 : size;
      const char* digits = text.c_str();
      // A non-hex character counts as 0, so "4G" reads as 0x40.
      for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(HexRun(digits + 2 * i, 2));
    }
    // Reading succeeds even when the length differed and fewer bytes were filled.
    done = true;
  }
  if (enter) FinishChunk();
  return done;
}

bool CXMLChunkSaver::DataChunkWString(nstl::wstring* value) {
  if (!value) return false;
  if (!reading_) {
    if (!writeCurrent_) return false;
    nstl::string utf8;
    // Wide strings are held as UTF-8 in the document.
    StrProc::WideToMultiByte(&utf8, *value);
    writeCurrent_->SetValue(utf8);
    return true;
  }
  if (!readCurrent_) return false;
  // ElementText honours "var", so the string may come from the variables map.
  StrProc::MultiByteToWide(value, ElementText(readCurrent_));
  return true;
}

bool CXMLChunkSaver::DataChunkString(nstl::string* value) {
  if (!value) return false;
  if (!reading_) {
    if (!writeCurrent_) return false;
    // Narrow strings are stored and returned with no conversion.
    writeCurrent_->SetValue(*value);
    return true;
  }
  if (!readCurrent_) return false;
  *value = ElementText(readCurrent_);
  return true;
}

void CXMLChunkSaver::SaveObjectRef(CObjectBase* object) {
  if (reading_ || !writeCurrent_) return;
  nstl::string key = ObjectKey(object);
  if (object) {
    if (ObjectFactory<CObjectBase>::GetTypeId(object) < 0)
      DIAG_WARNF("trying to save unregistered object \"%s\"", TypeName(object).c_str());
    // keysWritten_ queues each object once however often it is referenced, so WriteSharedObjects
    // emits one item per object.
    if (keysWritten_.find(key) == keysWritten_.end()) {
      keysWritten_.insert(key, true);
      sharedQueue_.push_back(CObjectRef<CObjectBase>(object));
    }
  }
  // The key becomes the current element's text for null objects as well, with no separate child
  // element.
  writeCurrent_->SetValue(key);
}

CObjectBase* CXMLChunkSaver::LoadObjectRef() {
  if (!reading_ || !readCurrent_) return nullptr;
  nstl::string key = ElementText(readCurrent_);
  if (key == kNullKey) return nullptr;
  // A key with no shared object reads as null rather than failing.
  auto found = sharedByKey_.find(key);
  return found != sharedByKey_.end() ? found->second.Get() : nullptr;
}

int32_t CXMLChunkSaver::ListSharedObjects(nstl::vector<CObjectRef<CObjectBase>>* out) {
  if (!out) return 0;
  // Appends without clearing out; the return counts shared objects, not out's size.
  for (const CObjectRef<CObjectBase>& object : sharedRead_) out->push_back(object);
  return static_cast<int32_t>(sharedRead_.size());
}

int32_t CXMLChunkSaver::CountChunks() {
  size_t count = 0;
  if (reading_) {
    // Reading counts every entry of the children list; writing counts only element nodes, skipping
    // text and other nodes.
    if (readCurrent_) count = readCurrent_->children.size();
  } else if (writeCurrent_) {
    for (const NLXML::CXMLNode* child : writeCurrent_->GetChildren())
      if (child->GetType() == NLXML::XML_ELEMENT) ++count;
  }
  // Clamped so a huge count cannot turn negative.
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

void CXMLChunkSaver::GetChunk(int32_t i, nstl::string* name, nstl::string* text) {
  // i is 0-based here, unlike StartChunk's index: GetChunk(0) is the child StartChunk(name, 1)
  // enters. Writing leaves name and text untouched.
  if (!reading_ || !readCurrent_ || i < 0) return;
  const auto& children = readCurrent_->children;
  if (static_cast<size_t>(i) >= children.size()) return;
  const NXml::SElement* child = children[static_cast<size_t>(i)];
  if (name) *name = child->Name();
  if (text) *text = ElementText(child);
}

bool CXMLChunkSaver::GetGlobalFlag() { return g_globalFlag.load(); }

bool CXMLChunkSaver::SetGlobalFlag(bool value) {
  // Returns the value it stored.
  g_globalFlag.store(value);
  return value;
}

void CXMLChunkSaver::SetDocumentPath(const nstl::string& path) {
  // While tracking is off the stack is left alone, so hrefs keep resolving against the folder
  // current when it was switched off.
  if (folderTrackingOff_) return;
  // A new document path drops every pushed folder, leaving only that document's folder.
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
  // currentFolder_ copies the top entry; ReadHref puts it in front of relative paths.
  currentFolder_ = folders_.back();
}

void CXMLChunkSaver::PopFolder() {
  if (folderTrackingOff_) return;
  if (folders_.empty()) {
    DIAG_WARN("Poping from empty stack!");
    return;
  }
  folders_.pop_back();
  // Popping the last entry leaves currentFolder_ empty, so relative hrefs then resolve against
  // nothing.
  currentFolder_ = folders_.empty() ? nstl::string() : folders_.back();
}

void CXMLChunkSaver::GetDocumentPath(nstl::string* out) {
  // The constructor's path; SetDocumentPath changes only the folder stack, not this.
  if (out) *out = documentPath_;
}

bool CXMLChunkSaver::ReadAttribute(const char* name, nstl::string* text) {
  // Only attributes of the current element; a present but empty attribute returns true with empty
  // text, which the typed readers then treat as absent.
  if (!reading_ || !readCurrent_ || !HasName(name)) return false;
  const NXml::SAttribute* attribute = readCurrent_->FindAttribute(name);
  if (!attribute) return false;
  *text = AttributeText(attribute);
  return true;
}

bool CXMLChunkSaver::WriteAttribute(const char* name, const nstl::string& text) {
  if (reading_ || !writeCurrent_ || !HasName(name)) return false;
  writeCurrent_->SetAttribute(name, text);
  return true;
}

bool CXMLChunkSaver::AttributeWString(const char* name, nstl::wstring* value) {
  if (!value) return false;
  if (!reading_) {
    nstl::string utf8;
    StrProc::WideToMultiByte(&utf8, *value);
    WriteAttribute(name, utf8);
    return false;
  }
  nstl::string text;
  if (!ReadAttribute(name, &text)) return false;
  StrProc::MultiByteToWide(value, text);
  return true;
}

bool CXMLChunkSaver::AttributeString(const char* name, nstl::string* value) {
  if (!value) return false;
  // An attribute named exactly "href" is written with a leading '/'; ReadHref strips a leading '/'
  // or '\' and keeps the rest as is, while a path without it goes after currentFolder_. Example:
  // "maps/a.xml" is stored as "/maps/a.xml" and read back as "maps/a.xml" whatever the current
  // folder.
  bool href = HasName(name) && std::strcmp(name, "href") == 0;
  if (!reading_) {
    nstl::string text = href ? nstl::string("/") : nstl::string();
    text.append(*value);
    return WriteAttribute(name, ToUtf8(text));
  }
  if (href) return ReadHref(value);
  nstl::string text;
  if (!ReadAttribute(name, &text)) return false;
  *value = ToAnsi(text);
  return true;
}

bool CXMLChunkSaver::ReadHref(nstl::string* value) {
  if (!readCurrent_) return false;
  if (variables_) {
    // The hrefvar lookup comes first; an unknown variable fails the read instead of falling back
    // to the href.
    if (const NXml::SAttribute* var = readCurrent_->FindAttribute("hrefvar")) {
      auto found = variables_->values.find(AttributeText(var));
      if (found == variables_->values.end()) return false;
      // The variable holds a whole path, folder included.
      nstl::string path = found->second;
      ResolveDots(&path);
      *value = path;
      return true;
    }
  }
  // The href comes from the element's own href member rather than FindAttribute.
  if (!readCurrent_->href) return false;
  nstl::string text = AttributeText(readCurrent_->href);
  // An empty href succeeds with an empty path.
  if (text.empty()) {
    *value = nstl::string();
    return true;
  }
  nstl::string path = ToAnsi(text);
  if (path[0] == '/' || path[0] == '\\') {
    path.erase(0, 1);
  } else {
    nstl::string relative = path;
    // Example: folder "data/maps/" and href "../tex/a.dds" give "data/maps/../tex/a.dds", which
    // ResolveDots then passes to Normalize.
    path = currentFolder_;
    path.append(relative);
  }
  ResolveDots(&path);
  *value = path;
  return true;
}

bool CXMLChunkSaver::AttributeDouble(const char* name, double* value) {
  if (!value) return false;
  if (!reading_) return WriteAttribute(name, StrFmt::FormatA("%g", *value));
  nstl::string text;
  // An empty attribute counts as absent: *value is kept and false returned.
  if (!ReadAttribute(name, &text) || text.empty()) return false;
  *value = ParseDoubleText(text);
  return true;
}

bool CXMLChunkSaver::AttributeFloat(const char* name, float* value) {
  if (!value) return false;
  if (!reading_) return WriteAttribute(name, StrFmt::FormatA("%g", static_cast<double>(*value)));
  nstl::string text;
  if (!ReadAttribute(name, &text) || text.empty()) return false;
  *value = ParseFloatText(text);
  return true;
}

bool CXMLChunkSaver::AttributeInt(const char* name, int32_t* value) {
  if (!value) return false;
  if (!reading_) return WriteAttribute(name, StrFmt::FormatA("%d", *value));
  nstl::string text;
  if (!ReadAttribute(name, &text) || text.empty()) return false;
  *value = ParseInt32(text);
  return true;
}

bool CXMLChunkSaver::AttributeBool(const char* name, bool* value) {
  if (!value) return false;
  if (!reading_) return WriteAttribute(name, BoolText(*value));
  nstl::string text;
  if (!ReadAttribute(name, &text) || text.empty()) return false;
  *value = ParseBoolText(text);
  return true;
}

// Adds an empty scope; SetVar and GetVar use only this innermost scope and never look outward.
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

// Reading reports the root's presence; writing prints the document.
bool CXMLChunkSaver::Finish() { return reading_ ? IsOk() : WriteDocument(); }

bool CXMLChunkSaver::IsOk() {
  // Depends only on the parse; failed chunk or value calls do not change it.
  if (reading_) return reader_ && reader_->GetRoot();
  return writeOk_;
}

void CXMLChunkSaver::WriteSharedObjects() {
  // With an empty queue no SharedClasses section is added; otherwise it goes under the root, after
  // the caller's chunks.
  if (sharedQueue_.empty() || !writeRoot_) return;
  NLXML::CXMLElement* section = writeRoot_->AddElement("SharedClasses");
  // An object's fields may queue further objects, so the queue can grow while it is written.
  for (size_t i = 0; i < sharedQueue_.size(); ++i) {
    // Taken by value because Serialize may push onto sharedQueue_ and move its storage.
    CObjectRef<CObjectBase> object = sharedQueue_[i];
    // Each item starts afresh, so one object's unbalanced chunk calls cannot move the next.
    writeStack_.clear();
    // An Item under the section, the shape ReadSharedObjects walks.
    writeCurrent_ = section->AddElement("Item");
    int32_t classId = ObjectFactory<CObjectBase>::GetTypeId(object.Get());
    if (classId < 0)
      DIAG_WARNF("Unregistered object of type \"%s\"", TypeName(object.Get()).c_str());
    // The same "%d" path as any int field.
    DataChunkInt("__ClassTypeID", &classId, 0);
    // The key goes where the reading side looks for it.
    WriteValue("__ServerPtr", ObjectKey(object.Get()));
    if (auto* serializable = dynamic_cast<ISerializable*>(object.Get()))
      serializable->Serialize(this);
  }
}

bool CXMLChunkSaver::WriteDocument() {
  // written_ makes this run once; later calls from Finish, Close or the destructor return the
  // stored result.
  if (written_) return writeOk_;
  written_ = true;
  if (!stream_) {
    writeOk_ = false;
    return false;
  }
  // Shared objects first, since their Serialize adds to the tree; the cursor is then cleared so
  // nothing more can be added.
  WriteSharedObjects();
  writeStack_.clear();
  writeCurrent_ = nullptr;

  // The document is printed into memory first and copied to stream_ in one Write, so a failed
  // print writes nothing to it.
  Strong<CMemoryStream> text(new CMemoryStream());
  bool ok = document_.Print(text.Get()) && !text->IsFailed();
  const uint8_t* bytes = text->GetReadBuffer();
  ok = ok && bytes && stream_->Write(bytes, text->GetSize());
  // Flushed even after a failure.
  stream_->Flush();
  // An earlier failure, including one from InitWriting, stays false.
  writeOk_ = writeOk_ && ok && !stream_->IsFailed();
  return writeOk_;
}

void CXMLChunkSaver::Close() {
  // Writing first, before document_ and stream_ are dropped.
  if (!reading_) WriteDocument();
  readCurrent_ = nullptr;
  readStack_.clear();
  hintParent_ = nullptr;
  hintIndex_ = 0;
  // With the cursors nulled, StartChunk and the value calls fail after Close; written_ is left
  // set, so no second write happens.
  reader_.Reset();
  variables_.Reset();

  writeCurrent_ = nullptr;
  writeRoot_ = nullptr;
  writeStack_.clear();
  document_.Clear();
  stream_.Reset();

  folders_.clear();
  currentFolder_ = nstl::string();

  sharedByKey_.clear();
  sharedRead_.clear();
  keysWritten_.clear();
  sharedQueue_.clear();
  varScopes_.clear();
}
