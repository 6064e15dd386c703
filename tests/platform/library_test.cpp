// Loading the cryptographic services' library at run time, as the signature
// check does. The same tests run against our POSIX layer and against the
// system's.
#include <gtest/gtest.h>

#include "vapi.h"

namespace {

const char* const kEntryPoints[] = {"CryptAcquireContextA", "CryptCreateHash",
                                    "CryptDestroyHash",     "CryptDestroyKey",
                                    "CryptHashData",        "CryptImportKey",
                                    "CryptReleaseContext",  "CryptVerifySignatureA"};

TEST(Library, AdvapiHasTheEntryPointsOfTheCheck) {
  HMODULE library = LoadLibraryA("advapi32.dll");
  ASSERT_NE(library, nullptr);
  HMODULE again = LoadLibraryA("ADVAPI32");
  EXPECT_EQ(again, library);
  for (const char* name : kEntryPoints) EXPECT_NE(GetProcAddress(library, name), nullptr) << name;
  // Entry points are found by their exact names.
  const char* const missing[] = {"NoSuchEntry", "cryptacquirecontexta"};
  for (const char* name : missing) {
    EXPECT_EQ(GetProcAddress(library, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
  }
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(library));
}

TEST(Library, OtherLibrariesAndHandlesFail) {
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(nullptr, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
