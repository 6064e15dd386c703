// The stored form of one file's data: its sectors, packed and enciphered as
// its options ask. Internal to the writer.
#pragma once

#include <stdint.h>

#include <vector>

#include "archive_writer.h"

namespace vwriter {

// Appends the stored bytes of `file` to `out` and returns the block flags
// (without BLOCK_EXISTS). `key` is the file key the reader will derive.
uint32_t AppendFileData(const ArchiveFile& file, uint32_t sectorSize, uint32_t key,
                        std::vector<uint8_t>& out);

}  // namespace vwriter
