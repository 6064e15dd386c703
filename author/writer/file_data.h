// The stored form of one file's data: its sectors, packed and enciphered as
// its options ask, written as the file's bytes are read. Internal to the
// writer.
#pragma once

#include <stdint.h>

#include <functional>

#include "archive_sink.h"
#include "archive_writer.h"

namespace vwriter {

// Reads the next `count` bytes of the file being written, every one of them;
// false stops the writing.
using ReadBytes = std::function<bool(uint8_t* into, size_t count)>;

// The most a file's bytes are read at a time, unless one sector is more.
constexpr size_t kReadPiece = 1u << 20;

// Writes the stored form of a file of `size` bytes (at most 4 GiB - 1), read
// in order through `read`, to `sink`, and sets *flags to its block flags
// (without BLOCK_EXISTS). `key` is the file key the reader will derive.
// False when `read` or the sink fails.
bool WriteFileData(uint32_t size, const FileOptions& options, uint32_t sectorSize, uint32_t key,
                   const ReadBytes& read, ArchiveSink& sink, uint32_t* flags);

}  // namespace vwriter
