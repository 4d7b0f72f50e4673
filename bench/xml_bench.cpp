// Parsing and printing a document shaped like the update server's patch history (thousands of
// versions, each with several updates carrying attributes and text), with the document model,
// with the light reader and, where it is installed, with libxml2 on the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "io/streams/file_stream_interfaces.h"
#include "io/xml/lxml.h"
#include "io/xml/xml_reader.h"
#include "patch_history_xml.h"

#if __has_include(<libxml/parser.h>)
#include <libxml/parser.h>
#include <libxml/tree.h>
// Defined only when libxml2's headers are found, so the two libxml2 benchmarks below are built
// only then.
#define XML_BENCH_LIBXML2 1
#endif

namespace {

using BenchData::StringWriter;

const std::string& History() {
  // Built once on first call and shared by every benchmark, so generating the text is never timed
  // and all readers parse the same bytes.
  static const std::string text = BenchData::PatchHistoryXml();
  return text;
}

// Each iteration builds a new document, so the time includes making and destroying the tree; a
// null end pointer from Parse flags the run as failed.
void BM_Lxml_Parse(benchmark::State& state) {
  const std::string& text = History();
  for (auto _ : state) {
    NLXML::CXMLDocument doc;
    const char* end = doc.Parse(text.data(), text.data() + text.size());
    benchmark::DoNotOptimize(end);
    if (!end) state.SkipWithError("parse failed");
  }
  // Counts input bytes per iteration: 1,000 iterations over a 2 MB text report 2 GB processed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lxml_Parse)->Unit(benchmark::kMillisecond);

void BM_Lxml_Print(benchmark::State& state) {
  const std::string& text = History();
  NLXML::CXMLDocument doc;
  // Parsed once outside the loop so that only printing is timed.
  doc.Parse(text.data(), text.data() + text.size());
  StringWriter out;
  // The 4096 bytes of headroom keep the string from growing inside the timed loop, and clear()
  // keeps that capacity.
  out.text.reserve(text.size() + 4096);
  for (auto _ : state) {
    out.text.clear();
    doc.Print(&out);
    benchmark::DoNotOptimize(out.text.data());
  }
  // Checked once, on the last output: printing must give back the input byte for byte.
  if (out.text != text) state.SkipWithError("print differs from the parsed text");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lxml_Print)->Unit(benchmark::kMillisecond);

void BM_XmlReader_Parse(benchmark::State& state) {
  const std::string& text = History();
  for (auto _ : state) {
    // The reader is made and released in every iteration, so setup and teardown are timed along
    // with parsing.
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
    // Freeing stays inside the loop to match the document model's per-iteration teardown.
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
    // Every dump allocates a new buffer, so allocating and freeing it is part of the time.
    xmlFree(out);
  }
  xmlFreeDoc(doc);
  // Reports input bytes rather than the dump size, so the rate compares directly with the document
  // model's print.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2_Print)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
