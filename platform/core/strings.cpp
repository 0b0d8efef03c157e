#include "platform/core/strings.h"

#include <new>

#include "platform/core/error.h"

VKLIBSZHASH* VKLIBCSzHashAlloc(int /*size_hint*/) { return new (std::nothrow) VKLIBSZHASH; }

void VKLIBCSzHashFree(VKLIBSZHASH* hash) { delete hash; }

void VKLIBCHashRemoveAll(VKLIBSZHASH* hash) { hash->pairs.clear(); }

const char* VKLIBCSzHashGetValue(const VKLIBSZHASH* hash, const char* key) {
  for (const auto& [name, value] : hash->pairs) {
    if (key != nullptr && name == key) return value.c_str();
  }
  return nullptr;
}

int VKLIBCSzHashSetValue(VKLIBSZHASH** hash, const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  for (auto& [name, stored] : (*hash)->pairs) {
    if (name != key) continue;
    stored = value;
    return 0;
  }
  (*hash)->pairs.emplace_back(key, value);
  return 0;
}

VKLIBSZLIST* VKLIBCSzListAlloc(int /*size_hint*/) { return new (std::nothrow) VKLIBSZLIST; }

void VKLIBCSzListFree(VKLIBSZLIST* list) { delete list; }

int VKLIBCSzListPush(VKLIBSZLIST** list, const char* item) {
  if (item == nullptr) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  (*list)->items.emplace_back(item);
  return static_cast<int>((*list)->items.size());
}
