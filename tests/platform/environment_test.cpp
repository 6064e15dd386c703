// GetEnvironmentVariableA as the patch runner reads "COMSPEC": the name
// without regard to case, the sizes returned, a missing variable. The same
// tests run against our POSIX layer and against the system's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vapi.h"

namespace {

TEST(Environment, VariablesAreFoundWithoutRegardToCaseAndSizesAreTheSystems) {
  static char setting[] = "VELLUM_TEST_VALUE=abc def";
  ASSERT_EQ(0, putenv(setting));
  char buffer[32];
  for (const char* name : {"VELLUM_TEST_VALUE", "vellum_test_value", "Vellum_Test_Value"}) {
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(7u, GetEnvironmentVariableA(name, buffer, sizeof buffer)) << name;
    EXPECT_STREQ("abc def", buffer);
  }
  // Too small: the size needed with the NUL, the buffer left alone.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(8u, GetEnvironmentVariableA("VELLUM_TEST_VALUE", buffer, 7));
  EXPECT_EQ('x', buffer[0]);
  EXPECT_EQ(8u, GetEnvironmentVariableA("VELLUM_TEST_VALUE", nullptr, 0));
  EXPECT_EQ(7u, GetEnvironmentVariableA("VELLUM_TEST_VALUE", buffer, 8));

  SetLastError(0);
  EXPECT_EQ(0u, GetEnvironmentVariableA("VELLUM_TEST_NOT_THERE", buffer, sizeof buffer));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
}

}  // namespace
