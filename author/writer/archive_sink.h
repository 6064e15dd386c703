// Where the archive writer puts a host file's bytes: a vector in memory, or
// an open file through a bounded buffer.
//
// The writer appends in order and goes back only to fill in what it
// reserved before its content was known (the header, a packed file's sector
// offset table, a signature's data). A sink that fails stays failed: every
// later call fails too. A sink is used by one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "vapi.h"

namespace vwriter {

class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  // Appends `count` bytes and returns where they are, for the caller to fill
  // before its next call on the sink; null when they cannot be had.
  virtual uint8_t* Extend(size_t count) = 0;
  // Puts `count` bytes at `offset`, within the bytes already appended.
  virtual bool Rewrite(uint64_t offset, const uint8_t* bytes, size_t count) = 0;
  // The bytes appended so far.
  virtual uint64_t Size() const = 0;
  // Hands on whatever is still held back; false when that fails.
  virtual bool Finish() = 0;
};

// Appends `count` bytes of `bytes`, or of zeros; false when the sink fails.
bool Append(ArchiveSink& sink, const uint8_t* bytes, size_t count);
bool AppendZeros(ArchiveSink& sink, uint64_t count);

// The host file in a vector (replaced from the start). Never fails.
class VectorSink : public ArchiveSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
  uint8_t* Extend(size_t count) override;
  bool Rewrite(uint64_t offset, const uint8_t* bytes, size_t count) override;
  uint64_t Size() const override { return out_.size(); }
  bool Finish() override { return true; }

 private:
  std::vector<uint8_t>& out_;
};

// The host file written through `file` (a handle open for writing, and for
// reading when ReadBack is used), from the file's start. Bytes gather in a buffer of kBufferBytes, or of the largest
// single Extend when that is more, and go out in one WriteFile each; a
// rewrite of bytes still in the buffer costs no call. The caller keeps
// `file` open while the sink lives; the sink never closes it.
class HandleSink : public ArchiveSink {
 public:
  static constexpr size_t kBufferBytes = 1u << 20;

  explicit HandleSink(HANDLE file) : file_(file) {}
  uint8_t* Extend(size_t count) override;
  bool Rewrite(uint64_t offset, const uint8_t* bytes, size_t count) override;
  uint64_t Size() const override { return written_ + used_; }
  bool Finish() override { return Flush(); }

  // Reads `count` bytes at `offset` back from the file, after Finish.
  bool ReadBack(uint64_t offset, uint8_t* into, size_t count);
  // The last-error code of the call that failed; 0 while none has.
  uint32_t ErrorCode() const { return error_; }

 private:
  bool Flush();
  bool Seek(uint64_t offset);
  bool Failed(uint32_t code);

  HANDLE file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;       // bytes in the buffer, which follow the written ones
  uint64_t written_ = 0;  // bytes handed to WriteFile
  uint32_t error_ = 0;
};

}  // namespace vwriter
