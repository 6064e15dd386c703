// The settings writes under injected faults of the registry's calls, swept
// over every call each save makes: a failed creation of the key or store
// of the value fails the save, leaves the value that was there (or no key,
// where there was none) and sets no last error of the store's own; a
// failed flush does not fail a save whose value was stored.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_sweep.h"
#include "settings_support.h"

namespace {

using regtest::QueryRaw;
using vtest::FaultCall;

const std::string kMakerRoot = "Software\\Orrery Works\\";
constexpr DWORD kCallersError = 0x2345;

struct Save {
  const char* label;
  std::function<BOOL(const std::string& key)> save;
  DWORD type;
  std::string bytes;  // what the save stores
};

TEST(SettingsFaults, AFailedWriteKeepsWhatWasThere) {
  const unsigned char binary[] = {0x01, 0x00, 0xFE};
  const Save saves[] = {
      {"VRegSaveValue",
       [](const std::string& key) { return VRegSaveValue(key.c_str(), "V", VREG_FLUSH, 7); },
       REG_DWORD, std::string("\x07\x00\x00\x00", 4)},
      {"VRegSaveString",
       [](const std::string& key) { return VRegSaveString(key.c_str(), "V", VREG_FLUSH, "new"); },
       REG_SZ, std::string("new", 4)},
      {"VRegSaveData",
       [&](const std::string& key) {
         return VRegSaveData(key.c_str(), "V", VREG_FLUSH, binary, sizeof binary);
       },
       REG_BINARY, std::string(reinterpret_cast<const char*>(binary), sizeof binary)},
  };
  vtest::SweepOptions options;
  options.kinds = {{FaultCall::kRegCreateKeyExA, ERROR_ACCESS_DENIED},
                   {FaultCall::kRegSetValueExA, 1016},  // the registry's I/O failed
                   {FaultCall::kRegFlushKey, 1016}};
  for (const Save& s : saves) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(s.label) + (existed ? ", over a value" : ", a new key"));
      std::string key;
      BOOL saved = FALSE;
      DWORD error = 0;
      const vtest::SweepReport report = vtest::SweepFaults(
          options,
          [&](const vtest::SweepFault& fault) {
            key = regtest::UniqueKey("Faults");
            if (existed) {
              EXPECT_TRUE(VRegSaveString(key.c_str(), "V", 0, "old"));
            }
            return vtest::RunUnderFault(fault, [&] {
              SetLastError(kCallersError);
              saved = s.save(key);
              error = GetLastError();
            });
          },
          [&](const vtest::SweepRun& run) {
            DWORD type = 0;
            std::string bytes;
            const bool stored = QueryRaw(HKEY_LOCAL_MACHINE, kMakerRoot + key, "V", &type, &bytes);
            if (!run.met || run.fault.call == FaultCall::kRegFlushKey) {
              EXPECT_TRUE(saved);
              EXPECT_TRUE(stored);
              EXPECT_EQ(type, s.type);
              EXPECT_EQ(bytes, s.bytes);
              return;
            }
            EXPECT_FALSE(saved);
            EXPECT_EQ(error, kCallersError) << "the store sets no last error of its own";
            if (existed) {
              EXPECT_TRUE(stored);
              EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
              EXPECT_EQ(bytes, std::string("old", 4));
            } else {
              EXPECT_FALSE(stored);
              if (run.fault.call == FaultCall::kRegCreateKeyExA) {
                EXPECT_FALSE(regtest::KeyExists(HKEY_LOCAL_MACHINE, kMakerRoot + key));
              }
            }
          });
      for (FaultCall call :
           {FaultCall::kRegCreateKeyExA, FaultCall::kRegSetValueExA, FaultCall::kRegFlushKey}) {
        EXPECT_EQ(report.Met(call), 2u)
            << vtest::FaultCallName(call) << ": one call, and from it on";
      }
    }
  }
}

}  // namespace
