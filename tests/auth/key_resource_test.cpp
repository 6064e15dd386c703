// The key resource as the check finds it: this program is built with the
// 512-bit test key compiled in as "ORRERYKEY" of type 256.
#include <gtest/gtest.h>

#include <string.h>

#include "signed_fixture.h"

namespace {

TEST(KeyResource, TheProgramCarriesTheKeyBlob) {
  const std::vector<uint8_t> blob = vfixture::Load(vauth::KeyPath("test512.pub"));
  ASSERT_EQ(blob.size(), 84u);
  HRSRC found = FindResourceA(nullptr, "ORRERYKEY", "#256");
  ASSERT_NE(found, nullptr);
  // Names compare without regard to case; a type may be given as a number.
  EXPECT_EQ(FindResourceA(GetModuleHandleA(nullptr), "orreryKey", MAKEINTRESOURCEA(256)), found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const void* data = LockResource(loaded);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(SizeofResource(nullptr, found), blob.size());
  EXPECT_EQ(memcmp(data, blob.data(), blob.size()), 0);
  FreeResource(loaded);
}

TEST(KeyResource, MissingNamesAndTypes) {
  EXPECT_EQ(FindResourceA(nullptr, "NOSUCHKEY", "#256"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, "ORRERYKEY", "#257"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

}  // namespace
