// vlm info ARCHIVE: where the header was found, its fields, and how the
// tables are used.
#include <stdio.h>

#include <memory>

#include "commands.h"
#include "file/file.h"

namespace {

// Opens the archive, counts hash slots by state and blocks that exist, one pass over each table,
// then prints the header's fields beside those counts. The header and tables are read through the
// record behind the handle, so the handle is closed only after the last print. The result is 1
// when the archive cannot be opened, else 0.
int RunInfo(const std::string& path) {
  HANDLE handle = OpenArchiveOrFail(path);
  if (handle == nullptr) return 1;
  const ARCHIVEREC* archive = ArchiveFromHandle(handle);
  const vformat::ArchiveHeader& header = *archive->header;
  uint32_t used = 0, deleted = 0, empty = 0;
  for (uint32_t i = 0; i < header.hashTableCount; ++i) {
    const uint32_t index = archive->hashTable[i].blockIndex;
    // blockIndex doubles as the slot's state: two reserved values mark empty and deleted, and any
    // other value counts as used, without a check against blockTableCount. The three counts add up
    // to hashTableCount.
    if (index == vformat::HASH_EMPTY) ++empty;
    else if (index == vformat::HASH_DELETED) ++deleted;
    else ++used;
  }
  uint32_t files = 0;
  for (uint32_t i = 0; i < header.blockTableCount; ++i) {
    if ((archive->blockTable[i].flags & vformat::BLOCK_EXISTS) != 0) ++files;
  }
  printf("archive offset     %u\n", archive->archiveOffset);
  printf("header size        %u\n", header.headerSize);
  printf("archive size       %u\n", header.archiveSize);
  printf("sector shift       %u (sectors of %u bytes)\n", header.sectorShift & 0xFFu,
         archive->sectorSize);
  printf("hash table offset  %u\n", header.hashTableOffset);
  printf("hash table count   %u (%u used, %u deleted, %u empty)\n", header.hashTableCount, used,
         deleted, empty);
  printf("block table offset %u\n", header.blockTableOffset);
  printf("block table count  %u (%u files)\n", header.blockTableCount, files);
  VFileCloseArchive(handle);
  return 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& parent) {
  auto path = std::make_shared<std::string>();
  CLI::App* app = parent.add_subcommand("info", "Show an archive's header and tables");
  app->add_option("archive", *path, "The archive to inspect")->required();
  // The option writes into the string behind `path`, and the lambda's copy of the shared_ptr keeps
  // that string alive after this function returns.
  return Command{app, [path] { return RunInfo(*path); }};
}
