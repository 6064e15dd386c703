// The shared entry's reader on hostile bytes (shared_input.h): an archive
// whose shared entry holds the input's bytes, a piece asked for by name,
// written to a file. Finding it must fail cleanly or give its size, and
// extracting it must then fail cleanly (leaving no file and no temporary)
// or write exactly that many bytes; never a read or write outside a buffer
// (the sanitizers watch). With the round-trip flag the pieces of the input
// are made into an entry by the writer, and each must come back as it went.
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive_writer.h"
#include "delta/shared_format.h"
#include "delta_encode.h"
#include "fuzz_check.h"
#include "fuzz_files.h"
#include "shared_input.h"

namespace {

const char kStem[] = "fuzz_shared";

const std::string& TargetPath() {
  static const std::string path = vfuzz::ProcessPath(kStem, ".out").string();
  return path;
}

// No file of the target's folder but the target may be there after a run:
// the replacement's temporaries are never left behind.
void CheckNoTemporaryLeft() {
  std::error_code error;
  const std::string stem = std::filesystem::path(TargetPath()).filename().string();
  for (const auto& item : std::filesystem::directory_iterator(vfuzz::MemoryFolder(), error)) {
    const std::string name = item.path().filename().string();
    FUZZ_CHECK(name == stem || name.compare(0, stem.size(), stem) != 0);
  }
}

// Writes the archive of the one shared entry `entry`; false when the
// writer refuses it (an entry over the archive's size limits).
bool WriteHost(const std::vector<uint8_t>& entry) {
  vwriter::ArchiveFile file;
  file.name = vdelta::kSharedEntryName;
  file.data = entry;
  vwriter::WriterOptions options;
  options.sectorShift = 3;
  std::string error;
  return vwriter::WriteArchiveFile(vfuzz::HostPath(kStem), {file}, options, error);
}

// Finds and writes the piece `name`; its bytes, or false when either fails.
bool Extract(HANDLE archive, const std::string& name, std::vector<uint8_t>& out) {
  std::error_code error;
  std::filesystem::remove(TargetPath(), error);
  uint32_t size = 0;
  if (!VDeltaFindShared(archive, name.c_str(), &size)) {
    const uint32_t code = GetLastError();
    FUZZ_CHECK(code == ERROR_FILE_NOT_FOUND || code == VELLUM_ERROR_FILE_CORRUPT ||
               code == ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!VDeltaExtractShared(archive, name.c_str(), TargetPath().c_str())) {
    FUZZ_CHECK(GetLastError() == VELLUM_ERROR_FILE_CORRUPT);
    FUZZ_CHECK(!std::filesystem::exists(TargetPath(), error));
    CheckNoTemporaryLeft();
    return false;
  }
  FUZZ_CHECK(std::filesystem::file_size(TargetPath(), error) == size && !error);
  FILE* stream = fopen(TargetPath().c_str(), "rb");
  FUZZ_CHECK(stream != nullptr);
  out.assign(size, 0);
  FUZZ_CHECK(size == 0 || fread(out.data(), 1, size, stream) == size);
  fclose(stream);
  CheckNoTemporaryLeft();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size < 2u + data[1]) return 0;
  const uint8_t flags = data[0];
  const std::string name(reinterpret_cast<const char*>(data + 2), data[1]);
  const std::vector<uint8_t> rest(data + 2 + data[1], data + size);

  std::vector<std::vector<uint8_t>> pieces;
  std::vector<uint8_t> entry = rest;
  if ((flags & vfuzzshared::kRoundTrip) != 0) {
    pieces.emplace_back();
    for (const uint8_t byte : rest) {
      if (byte == vfuzzshared::kPieceEnd) {
        pieces.emplace_back();
      } else {
        pieces.back().push_back(byte);
      }
    }
    std::vector<vdeltaenc::SharedPiece> made;
    for (size_t i = 0; i < pieces.size(); ++i) {
      made.push_back({vfuzzshared::PieceName(i), pieces[i].data(), pieces[i].size()});
    }
    FUZZ_CHECK(vdeltaenc::MakeSharedEntry(made, 1, entry));
  }
  if (!WriteHost(entry)) return 0;
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(vfuzz::HostPath(kStem).c_str(), 0, 0, &archive)) return 0;
  std::vector<uint8_t> out;
  Extract(archive, name, out);
  for (size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(Extract(archive, vfuzzshared::PieceName(i), out));
    FUZZ_CHECK(out == pieces[i]);
  }
  VFileCloseArchive(archive);
  return 0;
}
