// Host-file bytes -> open the archive, look up and open a few names in it
// and through the archive list, inspect its header, slots (with their
// sector offset tables) and blocks, close everything. Any read outside a
// table or buffer, leak or crash is a finding, and so is a slot visit that
// breaks the inspection's promises (a read table of another length than
// its sectors and one, or a reason or table state out of range).
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fuzz_files.h"
#include "vapi.h"

namespace {

const char kStem[] = "fuzz_archive_open";

// The names the seeds are written with, and some that are in no seed.
const char* const kNames[] = {"(contents)", "readme.txt", "data\\big.bin", "DATA\\BIG.BIN",
                              "variant.txt", "gone.txt",  "absent.txt",   "packed.bin",
                              "empty",       "missing"};

void OpenAndClose(HANDLE archive, const char* name, uint32_t flags) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name, flags, &file)) return;
  if ((flags & OPEN_RAW_HANDLE) != 0) {
    CloseHandle(file);
    return;
  }
  uint32_t high = 0;
  VFileGetFileSize(file, &high);
  VFileCloseFile(file);
}

// Where the table's words are read to, so that no read is left out.
volatile uint32_t gSink;

// Reads every word of a slot's sector offset table (the sanitizers watch the
// reads) and checks what the visit promises of it.
BOOL CheckSlot(void* context, const VFileSlotInfo* slot) {
  ++*static_cast<uint32_t*>(context);
  if (slot->reason > VFILE_SLOT_BAD_SECTOR_OFFSETS || slot->tableState > VFILE_TABLE_READ) abort();
  if (slot->tableState == VFILE_TABLE_READ) {
    if (slot->sectorTable == nullptr || slot->sectorTableWords != slot->sectorCount + 1) abort();
    for (uint32_t i = 0; i < slot->sectorTableWords; ++i) gSink = slot->sectorTable[i];
  }
  return TRUE;
}

BOOL CountBlock(void* context, const VFileBlockInfo*) {
  ++*static_cast<uint32_t*>(context);
  return TRUE;
}

void Inspect(HANDLE archive) {
  VFileArchiveInfo info{};
  if (!VFileInspectArchive(archive, &info)) return;
  uint32_t slots = 0;
  if (VFileInspectSlots(archive, VFILE_INSPECT_SECTOR_TABLES, CheckSlot, &slots) &&
      slots != info.hashTableCount) {
    abort();
  }
  uint32_t blocks = 0;
  if (VFileInspectBlocks(archive, CountBlock, &blocks) && blocks != info.blockTableCount) abort();
  for (const char* name : kNames) {
    uint32_t visits = 0;
    VFileInspectName(archive, name, VFILE_INSPECT_SECTOR_TABLES, CheckSlot, &visits);
    if (visits > 1) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vfuzz::WriteHost(kStem, data, size)) abort();
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(vfuzz::HostPath(kStem).c_str(), 0, 0, &archive)) return 0;
  Inspect(archive);
  for (const char* name : kNames) {
    OpenAndClose(archive, name, 0);
    OpenAndClose(archive, name, OPEN_RAW_HANDLE);
    OpenAndClose(nullptr, name, 0);
  }
  // A file kept open across the archive's close.
  HANDLE kept = nullptr;
  const BOOL haveKept = VFileOpenFile(nullptr, "readme.txt", 0, &kept);
  VFileCloseArchive(archive);
  if (haveKept) VFileCloseFile(kept);
  return 0;
}
