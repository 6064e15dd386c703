// Bundling: a runner executable with an archive appended, the form in which
// a patch ships. The runner finds the archive by the header search, which
// looks at each multiple of 512 bytes; a signature stays valid, since its
// digest counts from the archive's first byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "file/format.h"
#include "file/image_format.h"

namespace vwriter {

// The headers of a Windows program (file/image_format.h) gathered from its
// bytes as they pass in order, in pieces of any size: the DOS header, then
// the run of headers it points to.
class ImageScan {
 public:
  // The file's next `count` bytes, which begin at `at`.
  void Add(uint64_t at, const uint8_t* bytes, size_t count);
  // What the headers say, for a file of `fileSize` bytes whose every byte
  // was added.
  vimage::ImageFacts Facts(uint64_t fileSize) const;

 private:
  static constexpr uint32_t kHeadersBytes = vimage::kOptionalHeaderAt + vimage::kOptionalNeeded;
  static bool Read(void* context, uint64_t offset, uint8_t* into, uint32_t count);

  uint8_t dos_[vimage::kDosHeaderSize] = {};
  uint64_t headersAt_ = 0;
  bool headersKnown_ = false;
  uint8_t headers_[kHeadersBytes] = {};
};

// The checks of a bundle, made as the runner's bytes pass, so that neither
// file need be held whole: the patch is the runner, zero bytes up to the
// next multiple of 512 (none when it ends on one), then the archive.
// Refused, with a one-line reason: a patch that would pass 4 GiB; an
// archive that is not one whole archive from its first byte on, or whose
// sectors are larger than the runner can be relied on to reserve
// (RunnerSectorShiftProblem); a runner that already carries an archive (the
// header search finds one in it); a runner whose bytes the search would
// take for the archive's header in the patch, also once the patch is signed
// with a code-signing certificate (the end rules of file/image_format.h);
// a runner that is itself signed so: the archive behind it would break that
// signature, and the patch is to be signed instead, after bundling. A
// reason about the runner begins with "the runner". Used by one thread at a
// time.
class BundleCheck {
 public:
  // Starts the check of a runner of `runnerSize` bytes and an archive of
  // `archiveSize` bytes, of which `head` holds the first `headBytes` (all of
  // them, or kHeaderSize at least). False with `error` when the sizes or the
  // archive's header refuse the bundle; the runner is not looked at then.
  bool Begin(uint64_t runnerSize, uint64_t archiveSize, const uint8_t* head, size_t headBytes,
             std::string& error);
  // The runner's next `count` bytes, in order, in pieces of any size.
  void AddRunner(const uint8_t* bytes, size_t count);
  // After the runner's last byte: false with `error` when the runner
  // refuses the bundle, or when it was not `runnerSize` bytes long.
  bool End(std::string& error);

  // Where the archive starts in the patch, and the patch's size (after Begin).
  uint64_t ArchiveStart() const { return archiveStart_; }
  uint64_t PatchSize() const { return patchSize_; }

 private:
  void Candidate(uint64_t at, bool whole);

  uint64_t runnerSize_ = 0;
  uint64_t archiveStart_ = 0;
  uint64_t patchSize_ = 0;
  uint64_t seen_ = 0;  // runner bytes added so far
  // The header candidate whose bytes are being gathered: the bytes from
  // `pending_` on, `gathered_` of them so far (0: none).
  uint64_t pending_ = 0;
  size_t gathered_ = 0;
  uint8_t header_[vformat::kHeaderSize] = {};
  bool carriesArchive_ = false;
  bool headerTaken_ = false;
  ImageScan image_;
};

// The patch of `runner` and `archive` into `out`, with BundleCheck's checks.
// False with its reason, `out` empty.
bool BundleRunner(const std::vector<uint8_t>& runner, const std::vector<uint8_t>& archive,
                  std::vector<uint8_t>& out, std::string& error);

}  // namespace vwriter
