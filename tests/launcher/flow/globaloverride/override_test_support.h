#pragma once
// Override documents for the tests, written the way the update server writes them, and the
// seeds that give a wanted draw.

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace OverrideTest {

struct Value {
  int maxPercent;
  std::string text;  // written as it stands (markup allowed)
};

struct Item {
  std::string name;
  int type;
  std::vector<Value> values;
};

struct Document {
  std::vector<Item> settings;
  std::vector<Item> hard;
  std::vector<Item> soft;
  std::string version = "1.0";
};

inline std::string List(const char* name, const std::vector<Item>& items) {
  if (items.empty()) return "";
  std::string xml = std::string("<") + name + ">";
  for (const Item& item : items) {
    xml += "<Item><name>" + item.name + "</name><type>" + std::to_string(item.type) +
           "</type><values>";
    for (const Value& value : item.values) {
      xml += "<Item><max_percent>" + std::to_string(value.maxPercent) + "</max_percent><value>" +
             value.text + "</value></Item>";
    }
    xml += "</values></Item>";
  }
  return xml + "</" + name + ">";
}

inline std::string Xml(const Document& document) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Base><version>" + document.version +
         "</version>" + List("settings", document.settings) + List("hard_settings", document.hard) +
         List("soft_settings", document.soft) + "</Base>\n";
}

// The first seed whose first draw from 0 to 100 is `draw`.
inline uint32_t SeedForDraw(int draw) {
  for (uint32_t seed = 1;; ++seed) {
    boost::random::mt19937 generator(seed);
    if (boost::random::uniform_int_distribution<int32_t>(0, 100)(generator) == draw) return seed;
  }
}

}  // namespace OverrideTest
