// Packing methods for the writer, built on the encoders of author/encode.
#pragma once

#include <stdint.h>

#include "archive_writer.h"
#include "encode.h"

namespace vwriter {

// BLOCK_COMPRESS: each sector is a block of the multi-method scheme, the
// methods of `methods` (VCOMP_* bits) applied as PackSector applies them.
SectorPacker MultiMethodPacker(uint8_t methods, const vencode::PackOptions& options = {});

// BLOCK_IMPLODE: each sector is one implode stream.
SectorPacker ImplodePacker(const vencode::ImplodeOptions& options = {});

}  // namespace vwriter
