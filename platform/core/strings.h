#pragma once

#include <string>
#include <vector>

#include "platform/base/line_file.h"

// String hashes and lists. The allocators answer null when memory is short.

// Keeps its pairs in the order in which their keys were first set.
struct VKLIBSZHASH {
  vosk::KeyValues pairs;
};

VKLIBSZHASH* VKLIBCSzHashAlloc(int size_hint);
void VKLIBCSzHashFree(VKLIBSZHASH* hash);
void VKLIBCHashRemoveAll(VKLIBSZHASH* hash);
// Null when the key is missing. Valid until the hash changes.
const char* VKLIBCSzHashGetValue(const VKLIBSZHASH* hash, const char* key);
int VKLIBCSzHashSetValue(VKLIBSZHASH** hash, const char* key, const char* value);

struct VKLIBSZLIST {
  std::vector<std::string> items;
};

VKLIBSZLIST* VKLIBCSzListAlloc(int size_hint);
void VKLIBCSzListFree(VKLIBSZLIST* list);
// The new number of items, or a negative number.
int VKLIBCSzListPush(VKLIBSZLIST** list, const char* item);
