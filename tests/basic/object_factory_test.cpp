#include "basic/object_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "basic/object_base.h"
#include "support/warnings.h"

// Outside an anonymous namespace: types local to one file compare by identity only, and the
// equality fallback is about types that another module describes with a record of its own.
namespace object_factory_test {

struct Shape : CObjectBase {
  void Dispose() override {}
};
struct Circle : Shape {};
struct Square : Shape {};
struct Foreign : CObjectBase {
  void Dispose() override {}
};

// A second type record for a type, as another module would have it: same name, other address.
struct ModuleTypeRecord : std::type_info {
  explicit ModuleTypeRecord(const std::type_info& of) : std::type_info(of.name()) {}
};

struct IWidget {
  virtual ~IWidget() = default;
};
struct Button : IWidget {};

}  // namespace object_factory_test

namespace {

using namespace object_factory_test;
using Factory = ObjectFactory<CObjectBase>;

std::string Captured(void (*body)()) { return TestSupport::CaptureWarnings(body); }

TEST(ObjectFactory, RegisteredClassesAreMadeAndIdentified) {
  ASSERT_TRUE(Factory::RegisterClass<Circle>(1001));
  ASSERT_TRUE(Factory::RegisterClass<Square>(1002));
  CObjectRef<> circle(Factory::Create(1001));
  CObjectRef<> square(Factory::Create(1002));
  ASSERT_TRUE(circle);
  EXPECT_NE(dynamic_cast<Circle*>(circle.Get()), nullptr);
  EXPECT_NE(dynamic_cast<Square*>(square.Get()), nullptr);
  EXPECT_EQ(Factory::GetTypeId(circle.Get()), 1001);
  EXPECT_EQ(Factory::GetTypeId(square.Get()), 1002);  // the run-time type, not the static one
  EXPECT_FALSE(Factory::RegisterClass<Shape>(1001)) << "an id names one class";
}

TEST(ObjectFactory, UnknownIdsAndTypesGiveNullAndMinusOne) {
  EXPECT_EQ(Factory::Create(999999), nullptr);
  CObjectRef<Shape> shape(new Shape);
  EXPECT_EQ(Factory::GetTypeId(shape.Get()), -1);
  int32_t id = 0;
  static int32_t* out = &id;
  std::string warning = Captured([] { *out = Factory::GetTypeId(nullptr); });
  EXPECT_EQ(id, -1);
  EXPECT_NE(warning.find("\tnull object passed\n"), std::string::npos) << warning;
}

TEST(ObjectFactory, TypeFromAnotherModulesRecordIsFoundByEquality) {
  static ModuleTypeRecord record(typeid(Foreign));
  ASSERT_NE(static_cast<const std::type_info*>(&record), &typeid(Foreign));
  ASSERT_TRUE(Factory::Register(
      1003, []() -> CObjectBase* { return new Foreign; }, record));
  CObjectRef<> foreign(Factory::Create(1003));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(Factory::GetTypeId(foreign.Get()), 1003);
  EXPECT_EQ(Factory::GetTypeId(foreign.Get()), 1003);  // now under this record's address too
}

TEST(ObjectFactory, AnyPolymorphicBaseHasAFactoryOfItsOwn) {
  using Widgets = ObjectFactory<object_factory_test::IWidget>;
  ASSERT_TRUE(Widgets::RegisterClass<Button>(1001));  // ids are per factory
  IWidget* button = Widgets::Create(1001);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Widgets::GetTypeId(button), 1001);
  delete button;
}

}  // namespace
