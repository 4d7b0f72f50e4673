#pragma once
// Applies the update server's override document to the global variables and saves the
// personal configuration ("Personal/Global.cfg"):
// - "settings" every time, with the draw still 0, so each takes its first value;
// - "hard_settings" only when the document differs from the last one whose hard settings were
//   applied ("override_hash_addler" keeps its Adler-32);
// - "soft_settings" only when the item (name, values and percentages) was not applied before
//   ("soft_hash_addler" lists the hashes of the soft items of the last document).
// One draw from 0 to 100 per application picks, for every hard and soft item, the first value
// whose highest draw is at least the draw.

#include <boost/random/mersenne_twister.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "basic/refcount.h"
#include "launcher/flow/globaloverride/override_document.h"

namespace GOverride {

class IGlobalOverride : public RefCounter {
 public:
  // True when any item was applied (or the document is empty); false when the document
  // brought nothing new.
  virtual bool Apply() = 0;

 protected:
  ~IGlobalOverride() override = default;
};

class GlobalOverride final : public IGlobalOverride {
 public:
  // Reads the document from `data` and the soft hashes from "soft_hash_addler"; the draw's
  // generator is seeded with the millisecond clock.
  GlobalOverride(const uint8_t* data, size_t size);
  // The same with a fixed seed.
  GlobalOverride(const uint8_t* data, size_t size, uint32_t seed);

  bool Apply() override;

  const OverrideDocument& Document() const { return document_; }
  uint32_t DocumentHash() const { return documentHash_; }
  // 0 until Apply has drawn.
  int32_t Draw() const { return draw_; }

 private:
  ~GlobalOverride() override = default;
  void ApplyItem(const OverrideItem& item);

  boost::random::mt19937 generator_;
  OverrideDocument document_;
  std::vector<uint32_t> softHashes_;  // sorted
  uint32_t documentHash_ = 0;
  int32_t draw_ = 0;
};

}  // namespace GOverride
