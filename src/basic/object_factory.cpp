/*
 * Keeps two tables shared by a factory: class id to creator, and type-record address to id.
 * Register checks the id before storing anything. GetTypeId tries the exact record address first,
 * then compares types and caches the match.
 */
#include "basic/object_factory.h"

#include "nstl/diag.h"

bool ObjectFactoryCore::Register(int32_t id, AnyCreator creator, const std::type_info& type) {
  if (creators_.find(id) != creators_.end()) {
    DIAG_WARNF("class id %d already registered", id);
    return false;
  }
  creators_.insert(id, creator);
  auto key = reinterpret_cast<uintptr_t>(&type);
  // The first registration of a type keeps its id in the lookup; registering it again under
  // another id adds only the creator.
  if (types_.find(key) == types_.end()) types_.insert(key, TypeEntry{&type, id});
  return true;
}

int32_t ObjectFactoryCore::GetTypeId(const std::type_info* type) {
  if (!type) {
    DIAG_WARN("null object passed");
    return -1;
  }
  auto key = reinterpret_cast<uintptr_t>(type);
  auto found = types_.find(key);
  if (found != types_.end()) return found->second.id;
  for (const auto& node : types_) {
    if (*node.second.type == *type) {
      int32_t id = node.second.id;
      types_.insert(key, TypeEntry{type, id});
      return id;
    }
  }
  return -1;
}

ObjectFactoryCore::AnyCreator ObjectFactoryCore::Find(int32_t id) const {
  auto found = creators_.find(id);
  return found == creators_.end() ? nullptr : found->second;
}
