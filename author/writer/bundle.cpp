// Appending an archive to a runner (see bundle.h).
//
// The header search of the patch looks at each multiple of 512 from 0: the
// runner must offer it no header, neither as a file of its own (the runner
// would carry an archive) nor in the patch, whose size differs. A candidate
// below the archive's start has its 32 bytes within the runner and the zero
// padding after it, since both the candidate and the start are multiples of
// 512.
#include "bundle.h"

#include <string.h>

#include "archive_writer.h"

namespace vwriter {

bool BundleCheck::Begin(uint64_t runnerSize, uint64_t archiveSize, const uint8_t* head,
                        size_t headBytes, std::string& error) {
  *this = BundleCheck();
  const uint64_t alignment = vformat::kArchiveAlignment;
  runnerSize_ = runnerSize;
  archiveStart_ = (runnerSize + alignment - 1) / alignment * alignment;
  patchSize_ = archiveStart_ + archiveSize;
  if (patchSize_ > 0xFFFFFFFFu) {
    error = "the patch would pass 4 GiB";
    return false;
  }
  if (archiveSize < vformat::kHeaderSize || headBytes < vformat::kHeaderSize ||
      !vformat::HeaderAcceptedAt(vformat::DecodeHeader(head), static_cast<uint32_t>(archiveSize),
                                 0)) {
    error = "the archive is not a whole archive from its first byte";
    return false;
  }
  // The runner must be able to read it: sectors whose buffers it can have.
  const std::string shiftProblem =
      RunnerSectorShiftProblem(vformat::SectorShiftOf(vformat::DecodeHeader(head).sectorShift));
  if (!shiftProblem.empty()) {
    error = "the archive's " + shiftProblem;
    return false;
  }
  return true;
}

void BundleCheck::Candidate(uint64_t at, bool whole) {
  const vformat::ArchiveHeader header = vformat::DecodeHeader(header_);
  if (whole && vformat::HeaderAcceptedAt(header, static_cast<uint32_t>(runnerSize_),
                                         static_cast<uint32_t>(at))) {
    carriesArchive_ = true;
  }
  if (vformat::HeaderAcceptedAt(header, static_cast<uint32_t>(patchSize_),
                                static_cast<uint32_t>(at))) {
    headerTaken_ = true;
  }
}

void BundleCheck::AddRunner(const uint8_t* bytes, size_t count) {
  const uint64_t alignment = vformat::kArchiveAlignment;
  const uint64_t end = seen_ + count;
  for (uint64_t at = seen_; at < end;) {
    if (gathered_ == 0) {  // not within a candidate: go to the next one
      if (at % alignment != 0) {
        at = (at / alignment + 1) * alignment;
        continue;
      }
      pending_ = at;
    }
    const size_t want = vformat::kHeaderSize - gathered_;
    const size_t have = end - at < want ? static_cast<size_t>(end - at) : want;
    memcpy(header_ + gathered_, bytes + (at - seen_), have);
    gathered_ += have;
    at += have;
    if (gathered_ == vformat::kHeaderSize) {
      Candidate(pending_, true);
      gathered_ = 0;
    }
  }
  seen_ = end;
}

bool BundleCheck::End(std::string& error) {
  if (seen_ != runnerSize_) {
    error = "the runner changed while it was read";
    return false;
  }
  // The last candidate runs into the padding: zeros, and it is no header of
  // the runner on its own.
  if (gathered_ != 0) {
    memset(header_ + gathered_, 0, vformat::kHeaderSize - gathered_);
    Candidate(pending_, false);
    gathered_ = 0;
  }
  if (carriesArchive_) {
    error = "the runner already carries an archive";
    return false;
  }
  if (headerTaken_) {
    error = "the runner's bytes would be taken for the archive's header";
    return false;
  }
  return true;
}

bool BundleRunner(const std::vector<uint8_t>& runner, const std::vector<uint8_t>& archive,
                  std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  BundleCheck check;
  if (!check.Begin(runner.size(), archive.size(), archive.data(), archive.size(), error)) {
    return false;
  }
  check.AddRunner(runner.data(), runner.size());
  if (!check.End(error)) return false;
  out.assign(runner.begin(), runner.end());
  out.resize(static_cast<size_t>(check.ArchiveStart()), 0);
  out.insert(out.end(), archive.begin(), archive.end());
  return true;
}

}  // namespace vwriter
