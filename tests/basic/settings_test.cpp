#include "basic/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic/config_storage.h"

namespace {

GlobalRegistrator& Registry() { return GlobalRegistrator::Instance(); }

// Puts the named variables back as they were, whatever a test assigned.
class SettingsTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const Saved& saved : saved_) Registry().SetValueByName(saved.name, saved.value);
  }
  void Keep(const char* name) { saved_.push_back({name, Registry().GetValueByName(name)}); }

 private:
  struct Saved {
    nstl::string name;
    GlobalValue value;
  };
  std::vector<Saved> saved_;
};

// What a configuration file assigns is what the accessor reads, and what the accessor assigns
// is what the file is saved from: both reach the one registered variable.
TEST_F(SettingsTest, AFileLineAndTheAccessorMeetInOneVariable) {
  for (const char* name : {"use_move_by_click", "gfxSystemSpec", "prepatch_limit_run",
                           "prepatch_ready", "localization"}) {
    Keep(name);
  }
  ConfigStorage personal(GlobalStorageId());
  ASSERT_TRUE(personal.ParseLine(L"use_move_by_click = false", false));
  ASSERT_TRUE(personal.ParseLine(L"gfxSystemSpec = 3", false));
  ASSERT_TRUE(personal.ParseLine(L"prepatch_limit_run = 12.5", false));
  ASSERT_TRUE(personal.ParseLine(L"prepatch_ready = \"1.2.3\"", false));
  ASSERT_TRUE(personal.ParseLine(L"localization = \"ru_RU\"", false));
  EXPECT_FALSE(Settings::useMoveByClick.Get());
  EXPECT_EQ(Settings::gfxSystemSpec.Get(), 3);
  EXPECT_DOUBLE_EQ(Settings::prepatchLimitRun.Get(), 12.5);
  EXPECT_EQ(std::string(Settings::prepatchReady.Get().c_str()), "1.2.3");
  EXPECT_TRUE(Settings::localization.GetWide() == nstl::wstring(L"ru_RU"));

  Settings::useMoveByClick.Set(true);
  Settings::gfxSystemSpec.Set(5);
  Settings::prepatchLimitRun.Set(7.25);
  Settings::prepatchReady.Set(nstl::string("2.0"));
  EXPECT_TRUE(Registry().GetValueByName("use_move_by_click").AsBool());
  EXPECT_EQ(Registry().GetValueByName("gfxSystemSpec").AsInt64(), 5);
  EXPECT_DOUBLE_EQ(Registry().GetValueByName("prepatch_limit_run").AsDouble(), 7.25);
  EXPECT_EQ(std::string(Registry().GetValueByName("prepatch_ready").GetString().c_str()), "2.0");
}

// A file may put any number into a whole-number setting; a reader that keeps an int gets it
// held to the int range, truncated toward zero, and none for what is no number.
TEST_F(SettingsTest, AWholeNumberIsHeldToTheIntRange) {
  Keep("gfxSystemSpec");
  struct Case {
    const wchar_t* line;
    int64_t whole;
    int32_t inInt;
  };
  const Case cases[] = {
      {L"gfxSystemSpec = 4", 4, 4},
      {L"gfxSystemSpec = 7.9", 7, 7},
      {L"gfxSystemSpec = -7.9", -7, -7},
      {L"gfxSystemSpec = 1e12", 1000000000000, INT32_MAX},
      {L"gfxSystemSpec = -1e12", -1000000000000, INT32_MIN},
      {L"gfxSystemSpec = 2147483647", INT32_MAX, INT32_MAX},
      {L"gfxSystemSpec = 1e300", INT64_MAX, INT32_MAX},
      {L"gfxSystemSpec = \"words\"", 0, 0},
  };
  ConfigStorage personal(GlobalStorageId());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    ASSERT_TRUE(personal.ParseLine(c.line, false));
    EXPECT_EQ(Settings::gfxSystemSpec.Get(), c.whole);
    EXPECT_EQ(Settings::gfxSystemSpec.GetInt32(), c.inInt);
  }
}

}  // namespace
