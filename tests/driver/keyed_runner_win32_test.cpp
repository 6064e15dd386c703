// A runner keyed by vlm runner is a valid PE file to Windows' own calls:
// the header's checksum is the one the system computes for the file, and
// the system's resource calls find the key slot holding the key.
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/key_slot.h"
#include "test_support.h"

namespace {

TEST(KeyedRunnerOnWindows, TheSystemFindsTheChecksumAndTheKeyAsWritten) {
  for (const char* name : {"vpatch_keyless", "vpatch_test512", "vpatch_vlmkeyed"}) {
    const std::string path = vtest::SiblingProgram(name);
    DWORD header = 0, computed = 0;
    ASSERT_EQ(static_cast<DWORD>(CHECKSUM_SUCCESS),
              MapFileAndCheckSumA(const_cast<char*>(path.c_str()), &header, &computed))
        << path;
    EXPECT_NE(0u, header) << path;
    EXPECT_EQ(computed, header) << path;
  }

  std::ifstream in(std::string(VELLUM_DRIVER_KEYS) + "/test512.pub", std::ios::binary);
  const std::vector<uint8_t> key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(84u, key.size());
  const std::string keyed = vtest::SiblingProgram("vpatch_vlmkeyed");
  HMODULE module = LoadLibraryExA(keyed.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, module);
  HRSRC resource = FindResourceA(module, "ORRERYKEY", "#256");
  ASSERT_NE(nullptr, resource);
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* slot = static_cast<const uint8_t*>(LockResource(loaded));
  ASSERT_NE(nullptr, slot);
  const uint8_t* blob = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(vkeyslot::KeySlotBlob(slot, SizeofResource(module, resource), &blob, &length));
  EXPECT_EQ(key, std::vector<uint8_t>(blob, blob + length));
  FreeLibrary(module);
}

}  // namespace
