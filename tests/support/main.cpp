/*
 * Runs the tests only where TUNVEX_SANDBOX is set, and otherwise returns 2.
 */
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
  if (getenv("TUNVEX_SANDBOX") == nullptr) {
    fputs("These tests change system files. Run them with scripts/test.\n", stderr);
    return 2;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
