// The Windows runner is a GUI program (no console window) that carries the
// program's icon. Built only for Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "file/format.h"
#include "test_support.h"

namespace {

TEST(GuiProgram, TheRunnerIsAGuiProgramWithTheIcon) {
  for (const char* name : {"vpatch", "vpatch_keyless", "vpatch_test512"}) {
    const std::string path = vtest::SiblingProgram(name);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0x40u) << path;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(bytes.data());
    // The PE header: "PE\0\0", the 20-byte file header, then the optional
    // header, whose Subsystem field is at offset 68.
    const uint32_t header = vformat::Load32(base + 0x3C);
    ASSERT_LT(header + 24 + 70, bytes.size()) << path;
    EXPECT_EQ(0, bytes.compare(header, 4, std::string("PE\0\0", 4))) << path;
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, vformat::Load16(base + header + 24 + 68)) << path;

    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module) << path;
    EXPECT_NE(nullptr, FindResourceA(module, "IDI_ICON_UPDATE", MAKEINTRESOURCEA(14)))  // RT_GROUP_ICON
        << path;
    FreeLibrary(module);
  }
}

}  // namespace
