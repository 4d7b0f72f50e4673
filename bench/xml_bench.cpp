// Parsing and printing a document shaped like the update server's patch history (thousands of
// versions, each with several updates carrying attributes and text), with the document model,
// with the light reader and, where it is installed, with libxml2 on the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "io/file_stream_interfaces.h"
#include "io/lxml.h"
#include "io/xml_reader.h"

#if __has_include(<libxml/parser.h>)
#include <libxml/parser.h>
#include <libxml/tree.h>
#define XML_BENCH_LIBXML2 1
#endif

namespace {

// Appends into one growing std::string, as printing into a memory stream would.
class StringWriter : public IFileWriter {
 public:
  bool Write(const void* src, uint32_t size) override {
    text.append(static_cast<const char*>(src), size);
    return true;
  }
  std::string text;
};

std::string Number(long value) { return std::to_string(value); }

const std::string& History() {
  static const std::string text = [] {
    constexpr size_t kTarget = 5u << 20;
    NLXML::CXMLDocument doc;
    doc.AddChild(new NLXML::CXMLDeclaration());
    auto* root = new NLXML::CXMLElement("Base");
    doc.AddChild(root);
    NLXML::CXMLElement* versions = root->AddElement("Versions");
    StringWriter out;
    for (long v = 0;; ++v) {
      NLXML::CXMLElement* item = versions->AddElement("Item");
      std::string version = "1." + Number(v / 100) + "." + Number(v % 100);
      item->SetAttribute("version", version.c_str());
      item->SetAttribute("date", ("2024-01-" + Number(1 + v % 28) + " 12:00:00").c_str());
      item->AddElement("Name")->SetValue(("Update " + version + " & fixes").c_str());
      item->AddElement("Size")->SetValue(Number(1000000 + v * 7919).c_str());
      item->AddElement("Description")
          ->SetValue("Balance changes, new \"quests\" and <localisation> fixes for the client.");
      NLXML::CXMLElement* updates = item->AddElement("Updates");
      for (int u = 0; u < 5; ++u) {
        NLXML::CXMLElement* update = updates->AddElement("Item");
        std::string file = "data/pack" + Number(u) + "_" + Number(v) + ".pak";
        update->SetAttribute("href", ("/patches/" + version + "/" + file).c_str());
        update->SetAttribute("size", Number(4096 * (v % 97 + u + 1)).c_str());
        update->SetAttribute("md5", "0123456789abcdef0123456789abcdef");
        update->SetValue(file.c_str());
      }
      if (v % 256 == 255) {
        out.text.clear();
        doc.Print(&out);
        if (out.text.size() >= kTarget) break;
      }
    }
    return out.text;
  }();
  return text;
}

void BM_Lxml_Parse(benchmark::State& state) {
  const std::string& text = History();
  for (auto _ : state) {
    NLXML::CXMLDocument doc;
    const char* end = doc.Parse(text.data(), text.data() + text.size());
    benchmark::DoNotOptimize(end);
    if (!end) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lxml_Parse)->Unit(benchmark::kMillisecond);

void BM_Lxml_Print(benchmark::State& state) {
  const std::string& text = History();
  NLXML::CXMLDocument doc;
  doc.Parse(text.data(), text.data() + text.size());
  StringWriter out;
  out.text.reserve(text.size() + 4096);
  for (auto _ : state) {
    out.text.clear();
    doc.Print(&out);
    benchmark::DoNotOptimize(out.text.data());
  }
  if (out.text != text) state.SkipWithError("print differs from the parsed text");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lxml_Print)->Unit(benchmark::kMillisecond);

void BM_XmlReader_Parse(benchmark::State& state) {
  const std::string& text = History();
  for (auto _ : state) {
    CObjectPtr<NXml::CXmlReader> reader(
        new NXml::CXmlReader(text.data(), text.data() + text.size()));
    benchmark::DoNotOptimize(reader->GetRoot());
    if (!reader->GetRoot()) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlReader_Parse)->Unit(benchmark::kMillisecond);

#ifdef XML_BENCH_LIBXML2
void BM_Libxml2_ReadMemory(benchmark::State& state) {
  const std::string& text = History();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(doc);
    if (!doc) state.SkipWithError("parse failed");
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2_ReadMemory)->Unit(benchmark::kMillisecond);

void BM_Libxml2_Print(benchmark::State& state) {
  const std::string& text = History();
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
  for (auto _ : state) {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  xmlFreeDoc(doc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2_Print)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
