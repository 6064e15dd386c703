// Internal declarations of the delta module: the streams its decoders read
// and write, the decoders of each codec, the SHA-256 digest through the
// system's cryptographic services, and the zstd streams they share. The
// format is in delta/delta_format.h; the public calls in vapi.h.
//
// Thread safety: nothing here keeps state between calls; each call's
// streams, buffers and zstd contexts are its own.
#pragma once

#include <stdint.h>

#include "delta/delta_format.h"
#include "vapi.h"

// The module's source name for allocations.
constexpr const char* kDeltaSource = "VDelta";

// The result of data that does not make the target: the code, also set as
// the last error.
inline uint32_t DeltaCorrupt() {
  VErrSetLastError(VELLUM_ERROR_FILE_CORRUPT);
  return VELLUM_ERROR_FILE_CORRUPT;
}

// The last error of a failed call, or `fallback` when the call set none:
// never NO_ERROR.
inline uint32_t DeltaFailed(uint32_t fallback) {
  const DWORD code = GetLastError();
  return code != NO_ERROR ? code : fallback;
}

// Bytes a decoder reads by position: the codec's data of a delta entry, or
// the installed file it applies to. `readAt` fills `count` bytes from
// `offset` (offset + count within `size`) or returns FALSE with the last
// error set.
struct DeltaBytes {
  void* context;
  uint32_t size;
  BOOL (*readAt)(void* context, uint32_t offset, uint8_t* buffer, uint32_t count);
};

// Where a decoder writes the target, piece by piece in order. FALSE stops
// the decoder, with the last error set.
struct DeltaOutput {
  void* context;
  BOOL (*write)(void* context, const uint8_t* bytes, uint32_t count);
};

// Pieces in which decoders read and write: the memory of a copy-add delta
// is a few of these and its three zstd streams, whatever the sizes.
constexpr uint32_t kDeltaPiece = 64u << 10;

// The decoders: write exactly header.targetSize bytes of the target made
// from `data` (the codec's data) and `source` (the installed file, of
// header.sourceSize bytes). NO_ERROR, or VELLUM_ERROR_FILE_CORRUPT for data
// that does not make a target of that size (every length, offset and frame
// is checked before it is used: a hostile delta fails, never reads or
// writes outside a buffer and never loops without end), or the code of a
// read or write that failed. What was written before a failure is the
// caller's to drop. Neither checks digests: the caller does.
uint32_t DecodePrefixDelta(const vdelta::DeltaHeader& header, const DeltaBytes& data,
                           const DeltaBytes& source, const DeltaOutput& output);
uint32_t DecodeCopyAddDelta(const vdelta::DeltaHeader& header, const DeltaBytes& data,
                            const DeltaBytes& source, const DeltaOutput& output);
// The decoder of header.codec; VELLUM_ERROR_FILE_CORRUPT for a codec that
// none is.
uint32_t DecodeDelta(const vdelta::DeltaHeader& header, const DeltaBytes& data,
                     const DeltaBytes& source, const DeltaOutput& output);

// ---- zstd streams (zstd_stream.cpp) -----------------------------------------------
struct ZSTD_DCtx_s;

// One zstd frame read piece by piece from [begin, end) of `input`, with a
// window of at most 2^windowLogMost, its context's memory from the memory
// manager. Open it with OpenZstdStream, close it with CloseZstdStream
// (also after a failed open).
struct ZstdStream {
  ZSTD_DCtx_s* context;
  DeltaBytes input;
  uint32_t position;  // of the next input byte to read
  uint32_t end;
  uint8_t* in;        // kDeltaPiece bytes of input
  uint32_t inSize;    // bytes in `in`
  uint32_t inUsed;    // of those, taken by the decoder
  bool frameDone;     // the frame has ended: no more output
};
// False (the last error set) when the context cannot be made or takes no
// such window; `prefix` (may be null) is referenced, not copied: it must
// stay unchanged until the stream is closed.
bool OpenZstdStream(ZstdStream* stream, const DeltaBytes& input, uint32_t begin, uint32_t end,
                    uint32_t windowLogMost, const uint8_t* prefix, uint32_t prefixSize);
// Decodes up to `capacity` bytes into `out`: *produced of them, 0 only when
// the frame has ended. NO_ERROR, VELLUM_ERROR_FILE_CORRUPT for a damaged or
// truncated frame (one whose input ends before it does), or the read's code.
uint32_t ReadZstdStream(ZstdStream* stream, uint8_t* out, uint32_t capacity, uint32_t* produced);
void CloseZstdStream(ZstdStream* stream);

// ---- SHA-256 (sha256_digest.cpp) ---------------------------------------------------
// A SHA-256 digest through the system's cryptographic services (advapi32,
// loaded for the digest's life, a verify-only context of the PROV_RSA_AES
// type, CALG_SHA_256). Begin, add bytes, finish; End releases everything
// and may be called at any time, also after a failed Begin. Allocates
// nothing of the memory manager's.
struct Sha256 {
  HMODULE library;
  ULONG_PTR provider;
  ULONG_PTR hash;
  FARPROC calls[6];  // the entry points, in the order sha256_digest.cpp takes them
};
// False with the system's code when the services or the algorithm are not
// there.
bool BeginSha256(Sha256* digest);
bool AddSha256(Sha256* digest, const uint8_t* bytes, uint32_t count);
bool FinishSha256(Sha256* digest, uint8_t out[vdelta::kDigestBytes]);
void EndSha256(Sha256* digest);

// The size and digest of the open file `handle`, read from its start in
// pieces of kDeltaPiece. False with the system's code; ERROR_FILE_TOO_LARGE
// (223) for a file of 4 GiB or more.
bool DigestFile(HANDLE handle, uint32_t* size, uint8_t out[vdelta::kDigestBytes]);
