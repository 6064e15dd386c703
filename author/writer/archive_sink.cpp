// The writer's sinks: a vector, and a file handle behind a buffer.
#include "archive_sink.h"

#include <string.h>

#include <algorithm>

namespace vwriter {

bool Append(ArchiveSink& sink, const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  uint8_t* room = sink.Extend(count);
  if (room == nullptr) return false;
  memcpy(room, bytes, count);
  return true;
}

bool AppendZeros(ArchiveSink& sink, uint64_t count) {
  // In pieces, so that a long run of zeros never asks for a buffer as long.
  while (count > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, HandleSink::kBufferBytes));
    uint8_t* room = sink.Extend(piece);
    if (room == nullptr) return false;
    memset(room, 0, piece);
    count -= piece;
  }
  return true;
}

uint8_t* VectorSink::Extend(size_t count) {
  out_.resize(out_.size() + count);
  return out_.data() + out_.size() - count;
}

bool VectorSink::Rewrite(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (offset > out_.size() || count > out_.size() - offset) return false;
  if (count != 0) memcpy(out_.data() + offset, bytes, count);
  return true;
}

bool HandleSink::Failed(uint32_t code) {
  if (error_ == 0) error_ = code != 0 ? code : ERROR_WRITE_FAULT;
  return false;
}

bool HandleSink::Flush() {
  if (error_ != 0) return false;
  if (used_ == 0) return true;
  DWORD put = 0;
  if (!WriteFile(file_, buffer_.get(), static_cast<DWORD>(used_), &put, nullptr)) {
    return Failed(GetLastError());
  }
  if (put != used_) return Failed(ERROR_DISK_FULL);  // a short write says nothing of its own
  written_ += used_;
  used_ = 0;
  return true;
}

bool HandleSink::Seek(uint64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(file_, static_cast<LONG>(static_cast<uint32_t>(offset)), &high,
                                   FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    return Failed(GetLastError());
  }
  return true;
}

uint8_t* HandleSink::Extend(size_t count) {
  if (error_ != 0) return nullptr;
  if (count > capacity_ - used_) {
    if (!Flush()) return nullptr;
    if (count > capacity_) {
      // The buffer grows to the largest piece asked for, and stays.
      capacity_ = std::max(count, kBufferBytes);
      buffer_.reset(new uint8_t[capacity_]);
    }
  }
  uint8_t* room = buffer_.get() + used_;
  used_ += count;
  return room;
}

bool HandleSink::Rewrite(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (error_ != 0) return false;
  if (offset > Size() || count > Size() - offset) return Failed(ERROR_INVALID_PARAMETER);
  if (count == 0) return true;
  if (offset >= written_) {
    memcpy(buffer_.get() + (offset - written_), bytes, count);
    return true;
  }
  // Bytes already on the file: written there, and the position put back at
  // the end for the appends that follow.
  if (!Flush() || !Seek(offset)) return false;
  DWORD put = 0;
  if (!WriteFile(file_, bytes, static_cast<DWORD>(count), &put, nullptr)) {
    return Failed(GetLastError());
  }
  if (put != count) return Failed(ERROR_DISK_FULL);
  return Seek(written_);
}

bool HandleSink::ReadBack(uint64_t offset, uint8_t* into, size_t count) {
  if (error_ != 0) return false;
  if (used_ != 0 || offset > written_ || count > written_ - offset) {
    return Failed(ERROR_INVALID_PARAMETER);
  }
  if (!Seek(offset)) return false;
  DWORD got = 0;
  if (!ReadFile(file_, into, static_cast<DWORD>(count), &got, nullptr)) {
    return Failed(GetLastError());
  }
  if (got != count) return Failed(ERROR_HANDLE_EOF);
  return Seek(written_);
}

}  // namespace vwriter
