// The names of a folder, found without regard to ASCII case, for the
// lookup of Windows-form paths (path.cpp). A folder's names are read once
// and kept while the system tells us of every change to it, so that a
// folder of n entries written file by file costs n, not n squared
// (folder_names.cpp says when the kept names are trusted).
#pragma once

#include <cstdint>
#include <string>

namespace vposix {
// The entry of `folder` ("" for the working folder) that `name` names
// without regard to ASCII case, the first such in byte order; "" when none
// does or the folder cannot be read.
std::string FolderEntryIgnoringCase(const std::string& folder, const std::string& name);

// How many times this process has read a whole folder for the lookup, for
// tests that check a folder is not read again for each name.
uint64_t FolderListings();
}  // namespace vposix
