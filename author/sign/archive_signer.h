// Signing archives: the "(signature)" entry and the signature in it.
//
// A signature is made over the MD5 digest of the whole archive (header to
// end) with the entry's bytes counted as zeros, by PKCS #1 v1.5 with MD5's
// algorithm identifier, and stored least significant byte first behind the
// key index 0 and 4 zero bytes: the layout that the library's check reads
// (vellum/file/format.h). Nothing here takes a lock; one archive is signed
// by one caller at a time.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "signing_key.h"
#include "vapi.h"

namespace vsign {

// The MD5 digest size.
constexpr uint32_t kDigestBytes = 16;

// How SignArchive left the archive.
enum class Signed {
  kInPlace,     // the entry had the right size: only its data was rewritten
  kEntryAdded,  // the archive had no entry: one was added at its end
  kEntryMoved,  // the entry was unusable or of another size: it was placed anew
};

// The bytes of the signature entry for `key`: 8 and its signature length.
uint32_t SignatureEntrySize(const EVP_PKEY* key);

// The MD5 digest of bytes handed over piece by piece, in order.
class DigestRun {
 public:
  DigestRun();
  ~DigestRun();
  DigestRun(const DigestRun&) = delete;
  DigestRun& operator=(const DigestRun&) = delete;
  void Add(const uint8_t* bytes, size_t count);
  // The digest of every piece added; the run is done.
  void Finish(uint8_t digest[kDigestBytes]);

 private:
  EVP_MD_CTX* context_;
};

// The digest a signature covers: the `size` bytes of an archive (its header
// first) with `entrySize` bytes at `entryOffset` (within them) as zeros.
void ArchiveDigest(const uint8_t* archive, size_t size, size_t entryOffset, size_t entrySize,
                   uint8_t digest[kDigestBytes]);

// The data of the signature entry for `digest`: key index 0, 4 zero bytes,
// the signature (SignatureEntrySize bytes in all); false with `error` when
// the key cannot sign.
bool SignatureEntryData(const EVP_PKEY* key, const uint8_t digest[kDigestBytes],
                        std::vector<uint8_t>& entry, std::string& error);

// The signature of a digest, least significant byte first (ModulusBytes
// long); false with `error` when the key cannot sign.
bool SignDigest(const EVP_PKEY* key, const uint8_t digest[kDigestBytes],
                std::vector<uint8_t>& signature, std::string& error);

// What the open archive's "(signature)" entry (its file size from its
// offset) overlaps of the header, the tables and other blocks' data, in
// words; "" when nothing or when there is no such entry. Bytes under the
// entry count as zeros in the digest, so a signature does not cover them.
std::string SignatureEntryOverlap(HANDLE archive);

// Signs the open archive `archive`, whose host file is `path` (the
// platform's own form), with `key`. An entry of the right size that is
// stored, plain and within the archive gets only its data rewritten, in
// place, unless those bytes overlap the header, a table or another block's
// data (the larger of its stored size and what the reader reads): then
// nothing is written and `error` names what they overlap. Otherwise the
// archive grows: new hash and block tables and then the entry's data follow
// its old end (the entry is the archive's last bytes), the header points at
// them, and the host file is replaced whole with its bytes before the
// archive and its trailer kept (the zero padding a code signer left after
// them goes: it was for the old end); this needs a free slot in the hash
// table when there is no entry yet. False with `error` when the file cannot
// be read or written or the archive cannot grow (4 GiB, a full hash table),
// and, changing nothing, when the host is a Windows program signed with a
// code-signing certificate after the archive was appended: that signature
// covers the archive, so the program must be signed again afterwards.
// The caller closes `archive` afterwards.
bool SignArchive(HANDLE archive, const std::string& path, const EVP_PKEY* key, Signed* how,
                 std::string& error);

}  // namespace vsign
