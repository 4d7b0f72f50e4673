// Reads arbitrary bytes with a reading saver, as the update server's documents are read, and
// walks the chunks with every kind of read.
#include <cstddef>
#include <cstdint>

#include "basic/object_factory.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"

namespace {

// Shared objects of the inputs name this class id. It only looks at its references: holding
// them would let a cyclic input keep its objects alive.
class FuzzNode : public ISerializable {
 public:
  void Serialize(IXmlSaver* saver) override {
    saver->DataChunkInt("value", &value, 0);
    if (saver->StartChunk("next", 0)) {
      hasNext = saver->LoadObjectRef() != nullptr;
      saver->FinishChunk();
    }
  }
  int32_t value = 0;
  bool hasNext = false;

 protected:
  void Dispose() override {}
};

const bool kRegistered = ObjectFactory<CObjectBase>::RegisterClass<FuzzNode>(0x5A5E);

constexpr int kMaxDepth = 6;
constexpr int kMaxChildren = 16;
constexpr const char* kNames[] = {"size", "value", "Item", "item", "versions", "href"};

struct Walker {
  IXmlSaver* saver;
  int budget = 20000;  // chunk entries per input, so a wide document cannot run for ever
  size_t sum = 0;

  void ReadValues() {
    for (const char* name : kNames) {
      int32_t i = 0;
      int64_t l = 0;
      double d = 0;
      float f = 0;
      bool b = false;
      saver->DataChunkInt(name, &i, 0);
      saver->DataChunkInt64(name, &l, 0);
      saver->DataChunkDouble(name, &d, 0);
      saver->DataChunkFloat(name, &f, 0);
      saver->DataChunkBool(name, &b, 0);
      sum += static_cast<size_t>(i) + static_cast<size_t>(l) + (b ? 1 : 0);
      nstl::string s;
      nstl::wstring w;
      saver->AttributeString(name, &s);
      saver->AttributeWString(name, &w);
      saver->AttributeInt(name, &i);
      saver->AttributeDouble(name, &d);
      saver->AttributeFloat(name, &f);
      saver->AttributeBool(name, &b);
      sum += s.size() + w.size();
    }
    nstl::string text;
    nstl::wstring wide;
    saver->DataChunkString(&text);
    saver->DataChunkWString(&wide);
    uint8_t raw[16];
    saver->DataChunkRaw(nullptr, raw, sizeof(raw), 0);
    GUID guid = {};
    saver->DataChunkGuid(nullptr, &guid, 0);
    if (saver->LoadObjectRef()) ++sum;
    sum += text.size() + wide.size() + raw[0] + guid.Data1;
  }

  void Walk(int depth) {
    ReadValues();
    if (depth >= kMaxDepth) return;
    int32_t count = saver->CountChunks();
    for (int32_t i = 0; i < count && i < kMaxChildren && budget > 0; ++i) {
      nstl::string name, text;
      saver->GetChunk(i, &name, &text);
      sum += name.size() + text.size();
      --budget;
      if (saver->StartChunk("Item", i + 1)) {
        Walk(depth + 1);
        saver->FinishChunk();
      }
      --budget;
      if (i < 2 && saver->StartChunk(name.c_str(), 0)) {
        Walk(depth + 1);
        saver->FinishChunk();
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!kRegistered || size > UINT32_MAX) return 0;
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (size) stream->Write(data, static_cast<uint32_t>(size));
  CObjectRef<IXmlSaver> saver(CreateXmlSaver(stream.Get(), IXmlSaver::kRead, "docs/sub/doc.xdb"));
  if (!saver) return 0;
  Walker walker{saver.Get()};
  walker.Walk(0);
  nstl::vector<CObjectRef<CObjectBase>> shared;
  saver->ListSharedObjects(&shared);
  return walker.sum == static_cast<size_t>(-1) ? 1 : 0;
}
