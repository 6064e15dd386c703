// Appending an archive to a runner (see bundle.h).
#include "bundle.h"

#include "file/format.h"

namespace vwriter {
namespace {

// The first multiple of 512 below `limit` at which the header search of a
// host file of `bytes` (its first `fileSize` bytes) accepts a header, or
// `limit` when there is none.
size_t FirstAccepted(const uint8_t* bytes, uint32_t fileSize, size_t limit) {
  for (size_t candidate = 0; candidate + vformat::kHeaderSize <= fileSize && candidate < limit;
       candidate += vformat::kArchiveAlignment) {
    const vformat::ArchiveHeader header = vformat::DecodeHeader(bytes + candidate);
    if (vformat::HeaderAcceptedAt(header, fileSize, static_cast<uint32_t>(candidate))) {
      return candidate;
    }
  }
  return limit;
}

}  // namespace

bool BundleRunner(const std::vector<uint8_t>& runner, const std::vector<uint8_t>& archive,
                  std::vector<uint8_t>& out, std::string& error) {
  const size_t alignment = vformat::kArchiveAlignment;
  const size_t start = (runner.size() + alignment - 1) / alignment * alignment;
  if (start + archive.size() > 0xFFFFFFFFu) {
    error = "the patch would pass 4 GiB";
    return false;
  }
  if (archive.size() < vformat::kHeaderSize ||
      FirstAccepted(archive.data(), static_cast<uint32_t>(archive.size()), 1) != 0) {
    error = "the archive is not a whole archive from its first byte";
    return false;
  }
  if (FirstAccepted(runner.data(), static_cast<uint32_t>(runner.size()), runner.size()) !=
      runner.size()) {
    error = "the runner already carries an archive";
    return false;
  }
  out.assign(runner.begin(), runner.end());
  out.resize(start, 0);
  out.insert(out.end(), archive.begin(), archive.end());
  if (FirstAccepted(out.data(), static_cast<uint32_t>(out.size()), start) != start) {
    error = "the runner's bytes would be taken for the archive's header";
    out.clear();
    return false;
  }
  return true;
}

}  // namespace vwriter
