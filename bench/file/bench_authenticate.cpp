// The signature check of a 256 MB archive (VFileAuthenticateArchive: the
// mapping, the MD5 digest through the cryptographic services, a 2048-bit
// verification) beside libcrypto's MD5 of the same bytes from a buffer
// aligned to 4096, in the same run. The ratio, check bytes per second over
// MD5 bytes per second, is printed at the end; the goal is at least 0.8.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "archive_signer.h"
#include "archive_writer.h"
#include "ratio_reporter.h"
#include "vapi.h"

namespace {

constexpr uint32_t kArchiveBytes = 256u << 20;
constexpr size_t kAlignment = 4096;

std::string Folder() {
  static const std::string folder = [] {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("bench_authenticate." + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return folder;
}

std::string WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

struct Fixture {
  HANDLE archive = nullptr;
  uint8_t* bytes = nullptr;  // the archive's bytes, aligned to kAlignment
  size_t size = 0;
};

// A stored file that fills the archive to 256 MB, signed by the signer.
const Fixture& Signed() {
  static const Fixture fixture = [] {
    Fixture f;
    std::string error;
    const vsign::Key key = vsign::LoadPrivateKey(VELLUM_BENCH_KEY, error);
    if (key == nullptr) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    vwriter::WriterOptions options;
    options.nameList = false;
    options.signatureSize = vsign::SignatureEntrySize(key.get());
    vwriter::ArchiveFile file;
    file.name = "payload";
    // Header, entry and tables take the rest of the 256 MB.
    file.data.resize(kArchiveBytes - 32 - options.signatureSize - 4 * 16 - 2 * 16);
    uint32_t x = 12345;
    for (uint8_t& byte : file.data) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(x >> 24);
    }
    const std::string path = Folder() + "/signed.vlm";
    if (!vwriter::WriteArchiveFile(path, {file}, options, error) ||
        !VFileOpenArchive(WindowsPath(path).c_str(), 0, 0, &f.archive)) {
      fprintf(stderr, "cannot write the archive: %s\n", error.c_str());
      abort();
    }
    vsign::Signed how;
    if (!vsign::SignArchive(f.archive, path, key.get(), &how, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    f.size = std::filesystem::file_size(path);
    f.bytes = static_cast<uint8_t*>(aligned_alloc(kAlignment, (f.size + kAlignment - 1) /
                                                                  kAlignment * kAlignment));
    FILE* stream = fopen(path.c_str(), "rb");
    if (f.bytes == nullptr || stream == nullptr || fread(f.bytes, 1, f.size, stream) != f.size) abort();
    fclose(stream);
    return f;
  }();
  return fixture;
}

void BM_AuthenticateArchive256MB(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t code = 0;
    VFileAuthenticateArchive(Signed().archive, &code);
    if (code != VFILE_AUTH_VALID) {
      state.SkipWithError("the signature did not verify");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Signed().size));
}

void BM_Md5Reference256MB(benchmark::State& state) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int length = 0;
    EVP_Digest(Signed().bytes, Signed().size, digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Signed().size));
}

BENCHMARK(BM_Md5Reference256MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AuthenticateArchive256MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  vbench::RatioReporter reporter;
  if (!vbench::RunBenchmarks(&argc, argv, reporter, [] {
        // The check keeps its key container in a settings database of the
        // run's own.
        const std::string registry = Folder() + "/registry.sqlite";
        setenv("VELLUM_REGISTRY", registry.c_str(), 1);
        Signed();
      })) {
    return 1;
  }
  vbench::PrintRatio("signature check / libcrypto MD5", reporter.Rate("BM_AuthenticateArchive256MB"),
                     reporter.Rate("BM_Md5Reference256MB"), ">= 0.8");
  VFileCloseArchive(Signed().archive);
  free(Signed().bytes);
  std::filesystem::remove_all(Folder());
  return 0;
}
