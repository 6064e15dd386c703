// Adapters from the encoders to the writer's per-sector packing interface.
#include "sector_packers.h"

#include "file/format.h"

namespace vwriter {

SectorPacker MultiMethodPacker(uint8_t methods, const vencode::PackOptions& options) {
  SectorPacker packer;
  packer.method = vformat::BLOCK_COMPRESS;
  packer.pack = [methods, options](const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    // PackSector hands back the sector itself when nothing made it smaller.
    return vencode::PackSector(methods, data, size, out, options) < size;
  };
  return packer;
}

SectorPacker ImplodePacker(const vencode::ImplodeOptions& options) {
  SectorPacker packer;
  packer.method = vformat::BLOCK_IMPLODE;
  packer.pack = [options](const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    return vencode::ImplodeEncode(data, size, options, out);
  };
  return packer;
}

}  // namespace vwriter
