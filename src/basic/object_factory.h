#pragma once
// Maps a polymorphic class to a numeric class id and a class id to a function that makes an
// object of that class; the XML serialiser writes the id and makes the object again from it.
// One factory per base class, made on first use (registrations run before main):
//
//   static bool registered = ObjectFactory<CObjectBase>::RegisterClass<PatchInfo>(12);
//   int32_t id = ObjectFactory<CObjectBase>::GetTypeId(object);   // 12, -1 when unknown
//   CObjectBase* copy = ObjectFactory<CObjectBase>::Create(12);   // null when unknown

#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "nstl/hash_map.h"

class ObjectFactoryCore {
 public:
  // A creator with its result type erased; each factory casts it back to its own type.
  using AnyCreator = void (*)();

  // False (with a warning) when the id is taken.
  bool Register(int32_t id, AnyCreator creator, const std::type_info& type);
  // -1 for an unregistered type; null (an object that was not there) warns.
  int32_t GetTypeId(const std::type_info* type);
  AnyCreator Find(int32_t id) const;

 private:
  struct TypeEntry {
    const std::type_info* type;
    int32_t id;
  };
  // Keyed by the type record's address. Another module may hold its own record of a type;
  // such a record is found by type equality once and then remembered under its address.
  nstl::hash_map<uintptr_t, TypeEntry> types_{10};
  nstl::hash_map<int32_t, AnyCreator> creators_{10};
};

template <class Base>
class ObjectFactory {
  static_assert(std::is_polymorphic_v<Base>, "class ids follow an object's run-time type");

 public:
  using Creator = Base* (*)();

  static bool Register(int32_t id, Creator creator, const std::type_info& type) {
    return Core().Register(id, reinterpret_cast<ObjectFactoryCore::AnyCreator>(creator), type);
  }
  // T: derived from Base and default-constructible.
  template <class T>
  static bool RegisterClass(int32_t id) {
    static_assert(std::is_base_of_v<Base, T>);
    return Register(
        id, []() -> Base* { return new T(); }, typeid(T));
  }
  static int32_t GetTypeId(const Base* object) {
    return Core().GetTypeId(object ? &typeid(*object) : nullptr);
  }
  static Base* Create(int32_t id) {
    auto creator = reinterpret_cast<Creator>(Core().Find(id));
    return creator ? creator() : nullptr;
  }

 private:
  static ObjectFactoryCore& Core() {
    static ObjectFactoryCore core;
    return core;
  }
};
