#pragma once

#include <typeinfo>

#include <gmock/gmock.h>

#include "include/exception.h"

// The statement throws exactly this type, not a subclass of it, with this message.
#define EXPECT_FAILS(statement, Exception, message)                  \
  do {                                                               \
    try {                                                            \
      statement;                                                     \
      ADD_FAILURE() << #statement " threw nothing";                  \
    } catch (const std::exception& thrown) {                         \
      EXPECT_STREQ(typeid(thrown).name(), typeid(Exception).name()); \
      EXPECT_STREQ(thrown.what(), message);                          \
    }                                                                \
  } while (false)
