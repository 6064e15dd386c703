// The archive that vlm create makes, written the way every tool here writes
// a file: streamed from the input files into a new temporary file beside
// the archive, signed there when asked, flushed, and moved into the
// archive's place only once it is whole (VFileReplaceFileWith). When
// anything fails, an archive that was there stays exactly as it was and no
// temporary file is left.
//
// Memory stays bounded whatever the input (see vwriter::StreamArchive); a
// signature costs one more read of the archive from the temporary file.
#pragma once

#include <string>
#include <vector>

#include <openssl/types.h>

#include "archive_writer.h"
#include "progress.h"

// Writes the archive of `entries`, whose bytes are the files at `paths` (one
// per entry, read when its turn comes), with `options` to `archive` (the
// user's path: links in its folders are followed), signed with `key` when
// given (options.signatureSize must then be its entry's size). With
// options.sourcePrefixSize set, the prefix is that many bytes of the file
// `prefixPath`, read a piece at a time. Every byte of the entries goes to
// `progress`. False with `error`, the line to show.
bool WriteArchiveOutput(const std::string& archive, const std::vector<vwriter::ArchiveEntry>& entries,
                        const std::vector<std::string>& paths, const std::string& prefixPath,
                        const vwriter::WriterOptions& options, const EVP_PKEY* key,
                        Progress& progress, std::string& error);
