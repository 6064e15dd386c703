// Appending an archive to a runner (see bundle.h).
//
// The header search of the patch looks at each multiple of 512 from 0: the
// runner must offer it no header, neither as a file of its own (the runner
// would carry an archive) nor in the patch, whose size differs. A candidate
// below the archive's start has its 32 bytes within the runner and the zero
// padding after it, since both the candidate and the start are multiples of
// 512. The same holds of the ends a code signer gives the patch (zero
// padding to 8 bytes, then its table), which the search also takes.
#include "bundle.h"

#include <string.h>

#include "archive_writer.h"

namespace vwriter {

namespace {

// Copies what the bytes [at, at + count) hold of the region [from, from +
// size) into `region`.
void CopyOverlap(uint64_t at, const uint8_t* bytes, size_t count, uint64_t from, uint8_t* region,
                 size_t size) {
  const uint64_t start = at > from ? at : from;
  const uint64_t end = at + count < from + size ? at + count : from + size;
  if (start < end) memcpy(region + (start - from), bytes + (start - at), static_cast<size_t>(end - start));
}

// Whether a header with the magic and a size would end an archive at the
// end of a host of `hostSize` bytes, or, with or without its trailer, in
// the padding before the boundary of 8 at or after it, where a code signer
// puts its table (file/image_format.h). The padding's bytes are not looked
// at: the check would rather refuse too much than too little.
bool EndsHost(const vformat::ArchiveHeader& header, uint64_t at, uint64_t hostSize) {
  if (vformat::HeaderAcceptedAt(header, static_cast<uint32_t>(hostSize), static_cast<uint32_t>(at))) {
    return true;
  }
  if (header.magic != vformat::kArchiveMagic || header.headerSize < vformat::kHeaderSize) {
    return false;
  }
  const uint64_t end = (hostSize + vimage::kTableAlignment - 1) / vimage::kTableAlignment *
                       vimage::kTableAlignment;
  return vimage::StopsBeforePadding(at + header.archiveSize, end) ||
         vimage::StopsBeforePadding(at + header.archiveSize + vformat::kTrailerSize, end);
}

}  // namespace

void ImageScan::Add(uint64_t at, const uint8_t* bytes, size_t count) {
  CopyOverlap(at, bytes, count, 0, dos_, sizeof dos_);
  if (!headersKnown_ && at + count >= sizeof dos_) {
    headersAt_ = vformat::Load32(dos_ + vimage::kDosHeadersAt);
    headersKnown_ = true;
    // The headers' bytes that lie in the DOS header have passed already.
    CopyOverlap(0, dos_, sizeof dos_, headersAt_, headers_, sizeof headers_);
  }
  if (headersKnown_) CopyOverlap(at, bytes, count, headersAt_, headers_, sizeof headers_);
}

bool ImageScan::Read(void* context, uint64_t offset, uint8_t* into, uint32_t count) {
  const ImageScan* scan = static_cast<const ImageScan*>(context);
  if (offset == 0 && count <= sizeof scan->dos_) {
    memcpy(into, scan->dos_, count);
    return true;
  }
  if (scan->headersKnown_ && offset == scan->headersAt_ && count <= sizeof scan->headers_) {
    memcpy(into, scan->headers_, count);
    return true;
  }
  return false;
}

vimage::ImageFacts ImageScan::Facts(uint64_t fileSize) const {
  return vimage::ReadImageFacts(Read, const_cast<ImageScan*>(this), fileSize);
}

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
  if (whole && EndsHost(header, at, runnerSize_)) carriesArchive_ = true;
  if (EndsHost(header, at, patchSize_)) headerTaken_ = true;
}

void BundleCheck::AddRunner(const uint8_t* bytes, size_t count) {
  const uint64_t alignment = vformat::kArchiveAlignment;
  const uint64_t end = seen_ + count;
  image_.Add(seen_, bytes, count);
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
  const vimage::ImageFacts image = image_.Facts(runnerSize_);
  if (image.image && (image.tableOffset != 0 || image.tableSize != 0)) {
    error = "the runner is signed with a code-signing certificate, which the archive behind it "
            "would break: bundle the unsigned runner (osslsigncode remove-signature), then sign "
            "the patch";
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
