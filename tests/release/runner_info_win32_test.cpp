// The runner's version block and manifest as Windows reads them: the
// version calls (GetFileVersionInfoA, VerQueryValueA) and the resource
// loader. The expected values are the build's settings
// (resources/program_info.cmake). Built only for Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The version block of `path`, empty when it has none.
std::vector<char> VersionBlock(const std::string& path) {
  DWORD ignored = 0;
  // A size of 0 means the block could not be found or read; the vector then stays empty, and the
  // second call is skipped.
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

// The text `name` of the block's US English, Unicode table; "(none)" when
// it is missing.
std::string Text(std::vector<char>& block, const std::string& name) {
  // The table's name is two hexadecimal words: language 0409 and code page 04B0, which is 1200 in
  // decimal. The Translation check in the test below expects the same pair.
  const std::string query = "\\StringFileInfo\\040904B0\\" + name;
  char* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
      value == nullptr) {
    return "(none)";
  }
  // VerQueryValueA points into the block, so the text is copied out and the result does not depend
  // on the block's lifetime.
  return std::string(value);
}

TEST(RunnerInfo, TheVersionCallsReadTheBuildsSettings) {
  const std::string runner = vtest::SiblingProgram("vpatch");
  std::vector<char> block = VersionBlock(runner);
  ASSERT_FALSE(block.empty()) << runner << ": no version block (error " << GetLastError() << ")";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The path "\" asks for the fixed part. The pointer leads into `block`, which must stay alive
  // and unresized while `fixed` is read.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  const DWORD file[] = {VELLUM_TEST_FILE_VERSION_NUMBERS};
  // MAKELONG takes the low word first, hence the swapped indices: numbers 1, 2, 3, 4 give
  // 0x00010002 here and 0x00030004 below.
  EXPECT_EQ(MAKELONG(file[1], file[0]), fixed->dwFileVersionMS);
  EXPECT_EQ(MAKELONG(file[3], file[2]), fixed->dwFileVersionLS);
  const DWORD product[] = {VELLUM_TEST_PRODUCT_VERSION_NUMBERS};
  EXPECT_EQ(MAKELONG(product[1], product[0]), fixed->dwProductVersionMS);
  EXPECT_EQ(MAKELONG(product[3], product[2]), fixed->dwProductVersionLS);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one pair of WORDs: the block declares a single language and code page, and both
  // indices below are in range.
  ASSERT_EQ(4u, length);
  EXPECT_EQ(0x409, translation[0]);
  EXPECT_EQ(1200, translation[1]);

  const struct {
    const char* name;
    const char* value;
  } texts[] = {
      {"ProductName", VELLUM_TEST_PRODUCT_NAME},
      {"ProductVersion", VELLUM_TEST_PRODUCT_VERSION},
      {"FileVersion", VELLUM_TEST_FILE_VERSION},
      {"CompanyName", VELLUM_TEST_COMPANY_NAME},
      {"FileDescription", VELLUM_TEST_FILE_DESCRIPTION},
      {"OriginalFilename", "vpatch.exe"},
  };
  // A missing text comes back as "(none)", so it fails under its own name and the loop goes on to
  // the others.
  for (const auto& text : texts) EXPECT_EQ(text.value, Text(block, text.name)) << text.name;
}

TEST(RunnerInfo, TheLoaderFindsTheManifestAndTheLevel) {
  const std::string runner = vtest::SiblingProgram("vpatch");
  // Mapped as data, the runner is only read for its resources; none of its code runs.
  HMODULE module = LoadLibraryExA(runner.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, module) << runner;
  // RT_MANIFEST (24), CREATEPROCESS_MANIFEST_RESOURCE_ID (1).
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(nullptr, found);
  const DWORD size = SizeofResource(module, found);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(nullptr, bytes);
  // Resource bytes carry no promise of a closing NUL, so the length comes from SizeofResource.
  const std::string manifest(bytes, size);
  // Position 0, not merely found: nothing, not even a byte order mark, may precede the
  // declaration.
  EXPECT_EQ(0u, manifest.find("<?xml")) << manifest;
  EXPECT_NE(std::string::npos,
            manifest.find("level=\"" VELLUM_TEST_EXECUTION_LEVEL "\"")) << manifest;
  // `bytes` points into the mapped module, so the module is released only after the last use;
  // `manifest` is a copy.
  FreeLibrary(module);
}

}  // namespace
