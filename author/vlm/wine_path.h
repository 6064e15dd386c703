// Windows paths as a Wine prefix holds them, for the commands that look on
// this machine at what a Windows runner would find under Wine.
//
// Wine gives each drive letter a link PREFIX/dosdevices/x: (lower case) to
// the folder that is the drive's root; a new prefix has c: (PREFIX/drive_c)
// and z: (the root "/").
#pragma once

#include <string>

// Whether `path` begins with a drive: a letter, ':', then '\', '/' or the
// path's end.
bool HasDrive(const std::string& path);

// The local path of the Windows path `path` (with '/' between folders)
// under the Wine prefix `prefix` ("": none known): "X:\rest" is
// PREFIX/dosdevices/x:/rest, with the link's target in its place; without a
// prefix only Z: is known, as "/rest".
// A path without a drive is itself. False with `error` for a drive the
// prefix has no link for, or a drive other than Z: without a prefix.
bool WineLocalPath(const std::string& path, const std::string& prefix, std::string& local,
                   std::string& error);
