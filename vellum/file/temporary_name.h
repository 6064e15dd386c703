// The name of the temporary files that a replacement writes beside its
// target (VFileReplaceFile), and the test by which the sweep
// (VFileSweepTemporaries) knows them: one definition for both.
//
// Layout, 17 characters: '~', the writer's process id as 8 hex digits, a
// count as 4 hex digits, ".tmp". The digits are 0-9 and upper-case A-F, the
// extension lower case: a name that differs in any character, its case or
// its length is not one of ours.
#pragma once

#include <stdint.h>

constexpr uint32_t kTemporaryNameLength = 17;

// Writes the name for `processId` and the low 16 bits of `count` into `out`
// (kTemporaryNameLength + 1 bytes, the NUL included).
void TemporaryName(uint32_t processId, uint32_t count, char* out);

// The next name of this process: its id and the next value of one
// process-wide count (safe from any thread). Every writer of temporary
// files takes its names here, so that no two of one process meet.
void NextTemporaryName(char* out);

// Whether `name` (a file name without a folder) is exactly of that form.
bool IsTemporaryName(const char* name);

// Whether the sweep takes the entry a folder's listing shows as `name` with
// `attributes`: a temporary file's name on a plain file (no folder, no
// read-only, hidden or system file, no link: none of the replacement's).
bool IsSweptEntry(const char* name, uint32_t attributes);
