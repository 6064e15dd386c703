// The archive that the command-list fuzzer's lines name files of, and the
// lines its seeder starts from. One definition for both.
#pragma once

#include <utility>

namespace vfuzzlist {

// Files of the archive: name and content.
constexpr std::pair<const char*, const char*> kFiles[] = {
    {"a.dat", "new a"},
    {"Data\\New.dat", "new data"},
    {"ro.dat", "new read-only"},
    {"..\\up.dat", "up"},
    {"(signature)", "not checked"},
    {"link\\a.dat", "through the folder link"},
    {"victim.dat", "over the file link"},
};

// Lines the seeds are made of.
constexpr const char* kLines[] = {
    "extract a.dat",
    "EXTRACT Data\\New.dat",
    "extract data\\new.dat",
    "extract ro.dat",
    "extract missing\\x.dat",
    "extract    a.dat",
    "extract\ta.dat",
    "extract ..\\up.dat",
    "delete old.dll",
    "delete ..\\archive.vlm",
    "Delete data\\NEW.DAT",
    "execute setup.exe -q",
    "execute \"my setup.exe\" -r",
    "execute ",
    "doscmd del *.tmp",
    "makedir New",
    "makedir New\\Sub\\",
    "makedir old.dll",
    "removedir New\\Sub",
    "removedir data",
    "removedir ..\\inst",
    "deletefoo",
    " extract a.dat",
    "extract link\\a.dat",
    "extract victim.dat",
    "delete link\\victim.dat",
    "delete victim.dat",
    "makedir link\\sub",
    "removedir link",
    "execute link\\setup.exe",
    "execute link\\setup -q",
};

}  // namespace vfuzzlist
