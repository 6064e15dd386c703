// The bound of a composed key path: the root and the caller's key name
// together fit in 259 characters (a buffer of 260 with its NUL). One more
// character is refused with 87 and reaches no key: cut to fit, the path
// would name another key, here the one of 259 characters.
#include <gtest/gtest.h>

#include <string>

#include "settings_support.h"
#include "vapi.h"

namespace {

TEST(KeyPath, TwoHundredFiftyNineCharactersFitAndOneMoreIsRefused) {
  const struct {
    uint32_t flags;
    std::string root;
  } roots[] = {{0, "Software\\Orrery Works\\"}, {VREG_SECOND_ROOT, "Software\\Tarnlink\\"}};
  for (const auto& r : roots) {
    const std::string base = regtest::UniqueKey("Bound");
    // base\kkk...: every component stays below the registry's 255 characters.
    const std::string fits = base + "\\" + std::string(259 - r.root.size() - base.size() - 1, 'k');
    const std::string over = fits + "k";
    ASSERT_EQ(259u, r.root.size() + fits.size());
    ASSERT_EQ(260u, r.root.size() + over.size());

    EXPECT_TRUE(VRegSaveValue(fits.c_str(), "Edge", r.flags, 259)) << r.root << " " << GetLastError();
    EXPECT_TRUE(regtest::KeyExists(HKEY_LOCAL_MACHINE, r.root + fits)) << r.root;
    uint32_t value = 0;
    EXPECT_TRUE(VRegLoadValue(fits.c_str(), "Edge", r.flags, &value)) << r.root;
    EXPECT_EQ(259u, value) << r.root;

    SetLastError(0);
    EXPECT_FALSE(VRegSaveValue(over.c_str(), "Edge", r.flags, 260)) << r.root;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << r.root;
    SetLastError(0);
    value = 0;
    EXPECT_FALSE(VRegLoadValue(over.c_str(), "Edge", r.flags, &value)) << r.root;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << r.root;
    // The refused write did not land on the path cut to 259 characters.
    EXPECT_TRUE(VRegLoadValue(fits.c_str(), "Edge", r.flags, &value)) << r.root;
    EXPECT_EQ(259u, value) << r.root;
  }
}

}  // namespace
