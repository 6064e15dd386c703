// vlm info ARCHIVE: where the header was found, its fields, and how the
// tables are used.
#include <stdio.h>

#include <memory>

#include "commands.h"
#include "file/format.h"

namespace {

// Both table walks fill one Counts through their void* context: the slot walk sets used, deleted
// and empty, the block walk sets files.
struct Counts {
  uint32_t used = 0, deleted = 0, empty = 0, files = 0;
};

// A slot that is neither empty nor deleted counts as used, whatever its hasBlock says, so used can
// differ from files.
BOOL CountSlot(void* context, const VFileSlotInfo* slot) {
  Counts& counts = *static_cast<Counts*>(context);
  if (slot->reason == VFILE_SLOT_EMPTY) ++counts.empty;
  else if (slot->reason == VFILE_SLOT_DELETED) ++counts.deleted;
  else ++counts.used;
  return TRUE;
}

BOOL CountBlock(void* context, const VFileBlockInfo* block) {
  if ((block->flags & vformat::BLOCK_EXISTS) != 0) ++static_cast<Counts*>(context)->files;
  return TRUE;
}

int RunInfo(const std::string& path) {
  HANDLE handle = OpenArchiveOrFail(path);
  if (handle == nullptr) return 1;
  VFileArchiveInfo info{};
  Counts counts;
  // All three reads come before the first printf, so a failure in any of them leaves no partial
  // report on standard output.
  if (!VFileInspectArchive(handle, &info) || !VFileInspectSlots(handle, 0, CountSlot, &counts) ||
      !VFileInspectBlocks(handle, CountBlock, &counts)) {
    // The code is taken before the archive is closed, because closing may set another last error.
    const uint32_t code = GetLastError();
    VFileCloseArchive(handle);
    return Fail(Printable(path) + ": " + ErrorText(code));
  }
  printf("archive offset     %u\n", info.archiveOffset);
  printf("header size        %u\n", info.headerSize);
  printf("archive size       %u\n", info.archiveSize);
  // Only the low byte of the shift is shown: a field of 0x0103 would print as 3.
  printf("sector shift       %u (sectors of %u bytes)\n", info.sectorShift & 0xFFu,
         info.sectorSize);
  printf("hash table offset  %u\n", info.hashTableOffset);
  printf("hash table count   %u (%u used, %u deleted, %u empty)\n", info.hashTableCount,
         counts.used, counts.deleted, counts.empty);
  printf("block table offset %u\n", info.blockTableOffset);
  printf("block table count  %u (%u files)\n", info.blockTableCount, counts.files);
  // What follows the archive in its host file, when anything does.
  if (info.trailer) printf("trailer            24 bytes\n");
  if (info.padding != 0) printf("padding            %u zero bytes\n", info.padding);
  if (info.certificateSize != 0) {
    printf("code signature     a certificate table at %u (%u bytes)\n", info.certificateOffset,
           info.certificateSize);
  }
  VFileCloseArchive(handle);
  return 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& parent) {
  // The option writes into this string at parse time, after this function has returned; the copy
  // of the pointer in the lambda keeps it alive until RunInfo reads it.
  auto path = std::make_shared<std::string>();
  CLI::App* app = parent.add_subcommand("info", "Show an archive's header and tables");
  app->add_option("archive", *path, "The archive to inspect")->required();
  return Command{app, [path] { return RunInfo(*path); }};
}
