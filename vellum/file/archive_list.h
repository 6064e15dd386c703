// Walking and ordering the process's archive list (gArchiveList). Every
// operation requires gArchiveLock.
#pragma once

#include "file/file.h"

// The first archive of the list (highest priority), or null when empty.
ARCHIVEREC* FirstArchive();
// The archive after `archive` in the list, or null after the last.
ARCHIVEREC* NextArchive(const ARCHIVEREC* archive);
// Links `archive` (in no list) in front of the first archive whose priority
// is lower or equal, or at the end.
void InsertArchiveByPriority(ARCHIVEREC* archive);
