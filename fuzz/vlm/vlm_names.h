// What fuzz_vlm plants in its output folder before each run, and the names
// its seeder gives files so that extraction meets those links at once.
#pragma once

namespace vfuzzvlm {

// out/<kFolderLink> leads to the outside folder, out/<kFileLink> to the
// victim file in it.
constexpr const char* kFolderLink = "link";
constexpr const char* kFileLink = "victim.txt";
constexpr const char* kVictim = "victim.txt";
constexpr const char* kVictimText = "the victim's own bytes";

}  // namespace vfuzzvlm
