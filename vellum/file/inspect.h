// What the inspection calls share (inspect_*.cpp): describing one slot of an
// open archive as the reader would find it.
#pragma once

#include <stdint.h>

#include "file/file.h"

// The host file opened again for reading sector offset tables, so that an
// inspection never moves the archive's own handle (the read worker reads
// through it without the lock). `handle` is INVALID_HANDLE_VALUE when no
// table is to be read.
struct InspectReader {
  HANDLE handle;
  uint32_t position;  // where its file pointer stands (ReadAt)
  const char* name;   // the host file's name, for the fatal report of ReadAt
};

// Opens the reader when `flags` asks for sector tables; FALSE with the
// system's error when the host file cannot be opened. CloseInspectReader
// ends it either way.
BOOL OpenInspectReader(const ARCHIVEREC* archive, uint32_t flags, InspectReader* reader);
void CloseInspectReader(InspectReader* reader);

// Where the archive ends in the host file, no further than a 32-bit host
// offset reaches: the bound of every range check.
uint64_t InspectArchiveEnd(const ARCHIVEREC* archive);

// The block entry `index` (below blockTableCount) as the caller sees it.
VFileBlockInfo DescribeBlock(const ARCHIVEREC* archive, uint32_t index);

// Describes slot `slot` (below hashTableCount) into *info and calls the
// visitor with it; returns what the visitor returned. `name` is the name
// that found the slot, or null when it is not known: it gives the key of an
// enciphered sector offset table. The table, when read, lives in an
// allocation of its own until the visitor returns. Requires gArchiveLock.
BOOL VisitSlot(const ARCHIVEREC* archive, uint32_t slot, const char* name, InspectReader* reader,
               VFileSlotVisitor visitor, void* context);
