// The document both XML benchmarks read: shaped like the update server's patch history
// (thousands of versions, each with attributes, texts and several updates).
#pragma once

#include <cstddef>
#include <string>

#include "io/streams/file_stream_interfaces.h"
#include "io/xml/lxml.h"

namespace BenchData {

// Appends into one growing std::string, as printing into a memory stream would.
class StringWriter : public IFileWriter {
 public:
  bool Write(const void* src, uint32_t size) override {
    text.append(static_cast<const char*>(src), size);
    return true;
  }
  std::string text;
};

// A printed history of at least `target` bytes.
inline std::string PatchHistoryXml(size_t target = 5u << 20) {
  auto number = [](long value) { return std::to_string(value); };
  NLXML::CXMLDocument doc;
  doc.AddChild(new NLXML::CXMLDeclaration());
  auto* root = new NLXML::CXMLElement("Base");
  doc.AddChild(root);
  NLXML::CXMLElement* versions = root->AddElement("Versions");
  StringWriter out;
  for (long v = 0;; ++v) {
    NLXML::CXMLElement* item = versions->AddElement("Item");
    std::string version =
        std::string("1.").append(number(v / 100)).append(".").append(number(v % 100));
    item->SetAttribute("version", version.c_str());
    item->SetAttribute(
        "date", std::string("2024-01-").append(number(1 + v % 28)).append(" 12:00:00").c_str());
    item->AddElement("Name")->SetValue(
        std::string("Update ").append(version).append(" & fixes").c_str());
    item->AddElement("Size")->SetValue(number(1000000 + v * 7919).c_str());
    item->AddElement("Description")
        ->SetValue("Balance changes, new \"quests\" and <localisation> fixes for the client.");
    NLXML::CXMLElement* updates = item->AddElement("Updates");
    for (int u = 0; u < 5; ++u) {
      NLXML::CXMLElement* update = updates->AddElement("Item");
      std::string file =
          std::string("data/pack").append(number(u)).append("_").append(number(v)).append(".pak");
      update->SetAttribute(
          "href", std::string("/patches/").append(version).append("/").append(file).c_str());
      update->SetAttribute("size", number(4096 * (v % 97 + u + 1)).c_str());
      update->SetAttribute("md5", "0123456789abcdef0123456789abcdef");
      update->SetValue(file.c_str());
    }
    if (v % 256 == 255) {
      out.text.clear();
      doc.Print(&out);
      if (out.text.size() >= target) break;
    }
  }
  return out.text;
}

}  // namespace BenchData
