// The delta codecs: SHA-256 known answers through the system's services,
// round trips of both codecs on bytes of this machine (a slice of this test
// program and edited copies of it), a copy-add delta written by hand, and
// hostile deltas that must fail cleanly.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "delta/delta.h"
#include "delta_encode.h"
#include "encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

// Known answers of SHA-256, typed in from its standard's examples.
TEST(Sha256, GivesTheStandardsKnownAnswers) {
  const std::string million(1000000, 'a');
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    uint8_t digest[vdelta::kDigestBytes];
    ASSERT_TRUE(vdeltaenc::Digest(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(),
                                  digest))
        << GetLastError();
    EXPECT_EQ(c.digest, Hex(digest, sizeof digest));
  }
  // In pieces of any size the digest is the same.
  Sha256 digest;
  ASSERT_TRUE(BeginSha256(&digest));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(million.data());
  for (size_t at = 0, piece = 1; at < million.size(); at += piece, piece = piece * 3 + 1) {
    const size_t count = million.size() - at < piece ? million.size() - at : piece;
    ASSERT_TRUE(AddSha256(&digest, bytes + at, static_cast<uint32_t>(count)));
  }
  uint8_t value[vdelta::kDigestBytes];
  ASSERT_TRUE(FinishSha256(&digest, value));
  EndSha256(&digest);
  EXPECT_EQ(cases[3].digest, Hex(value, sizeof value));
}

// ---- Decoding from memory ------------------------------------------------------------

struct Memory {
  const uint8_t* bytes;
  uint32_t failAt;  // a read that reaches this offset fails (never: ~0)
};

BOOL ReadMemory(void* context, uint32_t offset, uint8_t* buffer, uint32_t count) {
  const Memory& memory = *static_cast<Memory*>(context);
  if (memory.failAt != ~0u && offset + count > memory.failAt) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  memcpy(buffer, memory.bytes + offset, count);
  return TRUE;
}

BOOL Collect(void* context, const uint8_t* bytes, uint32_t count) {
  Bytes& out = *static_cast<Bytes*>(context);
  out.insert(out.end(), bytes, bytes + count);
  return TRUE;
}

// Decodes the entry against `old`: the code, the output in `out`.
uint32_t Apply(const Bytes& old, const Bytes& entry, Bytes& out, uint32_t failAt = ~0u) {
  out.clear();
  if (entry.size() < vdelta::kHeaderSize) return VELLUM_ERROR_FILE_CORRUPT;
  const vdelta::DeltaHeader header = vdelta::DecodeDeltaHeader(entry.data());
  Memory data{entry.data() + vdelta::kHeaderSize, failAt};
  Memory source{old.data(), ~0u};
  return DecodeDelta(header,
                     DeltaBytes{&data, static_cast<uint32_t>(entry.size() - vdelta::kHeaderSize),
                                ReadMemory},
                     DeltaBytes{&source, static_cast<uint32_t>(old.size()), ReadMemory},
                     DeltaOutput{&out, Collect});
}

// A slice of this test program: bytes of a real build of this machine.
Bytes ProgramSlice(size_t size) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_GT(length, 0u);
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, file);
  Bytes bytes(size + 4096);
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr));
  CloseHandle(file);
  bytes.resize(got);
  // Past the headers, where code and data begin.
  bytes.erase(bytes.begin(), bytes.begin() + (got > size ? got - size : 0));
  return bytes;
}

// `old` edited as a new build would change it: bytes changed here and
// there (addresses that moved), a block inserted, one removed, one moved.
Bytes Edited(const Bytes& old) {
  Bytes next = old;
  uint32_t x = 7;
  for (size_t i = 0; i < next.size() / 4096; ++i) {
    x = x * 1103515245u + 12345u;
    next[(x >> 8) % next.size()] ^= 0x5A;
  }
  const std::string inserted = "a block the new release adds, with its own text and numbers 0123";
  next.insert(next.begin() + static_cast<long>(next.size() / 3), inserted.begin(), inserted.end());
  next.erase(next.begin() + static_cast<long>(next.size() / 2),
             next.begin() + static_cast<long>(next.size() / 2 + 3000));
  Bytes moved(next.begin() + 1000, next.begin() + 9000);
  next.erase(next.begin() + 1000, next.begin() + 9000);
  next.insert(next.end() - 500, moved.begin(), moved.end());
  return next;
}

bool HasCopyAdd() {
  Bytes out;
  const uint8_t a = 1;
  return vdeltaenc::EncodeCopyAddDelta(&a, 1, &a, 1, 1, out);
}

TEST(DeltaCodecs, TurnAProgramIntoItsEditedCopyAndBackSmall) {
  const Bytes old = ProgramSlice(1 << 20);
  ASSERT_GT(old.size(), 100000u);
  const Bytes next = Edited(old);
  const struct {
    const char* label;
    Bytes old;
    Bytes next;
  } pairs[] = {
      {"program and its edited copy", old, next},
      {"back again", next, old},
      {"from nothing", {}, Bytes(next.begin(), next.begin() + 5000)},
      {"to nothing", old, {}},
      {"the same", next, next},
  };
  for (const vdelta::DeltaCodec codec : {vdelta::kCodecPrefix, vdelta::kCodecCopyAdd}) {
    if (codec == vdelta::kCodecCopyAdd && !HasCopyAdd()) continue;
    for (const auto& pair : pairs) {
      SCOPED_TRACE(std::string(pair.label) + ", codec " + std::to_string(codec));
      Bytes entry;
      ASSERT_TRUE(vdeltaenc::MakeDeltaEntry(pair.old.data(), pair.old.size(), pair.next.data(),
                                            pair.next.size(), codec, 3, entry));
      Bytes out;
      ASSERT_EQ(static_cast<uint32_t>(NO_ERROR), Apply(pair.old, entry, out));
      EXPECT_TRUE(out == pair.next);
      // An edit of a megabyte takes a few kilobytes.
      if (pair.label == pairs[0].label) {
        EXPECT_LT(entry.size(), 40000u);
      }
    }
  }
}

// ---- A copy-add delta by hand -------------------------------------------------------

struct Triple {
  uint32_t add, copy;
  int32_t seek;
};

void Put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes Frame(const Bytes& bytes) {
  Bytes frame;
  EXPECT_TRUE(vencode::ZstdEncode(bytes.data(), bytes.size(), 3, frame));
  return frame;
}

// A copy-add entry of these streams (the digests are not looked at by the
// decoder).
Bytes CopyAddEntry(uint32_t sourceSize, uint32_t targetSize, const std::vector<Triple>& triples,
                   const Bytes& diff, const Bytes& extra) {
  Bytes control;
  for (const Triple& t : triples) {
    Put32(control, t.add);
    Put32(control, t.copy);
    Put32(control, static_cast<uint32_t>(t.seek));
  }
  const Bytes frames[] = {Frame(control), Frame(diff), Frame(extra)};
  vdelta::DeltaHeader header{vdelta::kDeltaMagic, vdelta::kDeltaVersion, vdelta::kCodecCopyAdd,
                             sourceSize, targetSize, {}, {}};
  Bytes entry(vdelta::kHeaderSize);
  vdelta::EncodeDeltaHeader(header, entry.data());
  for (const Bytes& frame : frames) Put32(entry, static_cast<uint32_t>(frame.size()));
  for (const Bytes& frame : frames) entry.insert(entry.end(), frame.begin(), frame.end());
  return entry;
}

Bytes Text(const char* text) { return Bytes(text, text + strlen(text)); }

// The codec's rules, each shown by a delta that keeps it and one that
// breaks it. The old file is "abcdefghij".
TEST(DeltaCodecs, CopyAddFollowsItsTriplesAndRefusesWhatBreaksThem) {
  const Bytes old = Text("abcdefghij");
  const struct {
    const char* label;
    uint32_t target;
    std::vector<Triple> triples;
    Bytes diff;
    Bytes extra;
    const char* made;  // null: the delta is refused as corrupt
  } cases[] = {
      // "abc" + 1 each = "bcd", then "XY", seek to 7: "hi" as they are, "!".
      {"add, copy, seek", 8, {{3, 2, 4}, {2, 1, 0}}, {1, 1, 1, 0, 0}, Text("XY!"), "bcdXYhi!"},
      {"a first triple that only seeks", 3, {{0, 0, 5}, {3, 0, 0}}, {0, 0, 0}, {}, "fgh"},
      {"a seek back", 4, {{2, 0, -2}, {2, 0, 0}}, {0, 0, 0, 0}, {}, "abab"},
      {"a later triple that makes nothing", 3, {{1, 0, 0}, {0, 0, 3}, {2, 0, 0}}, {0, 0, 0}, {},
       nullptr},
      {"an add past the source's end", 4, {{0, 0, 8}, {4, 0, 0}}, {0, 0, 0, 0}, {}, nullptr},
      {"a seek before the source", 2, {{1, 0, -2}, {1, 0, 0}}, {0, 0}, {}, nullptr},
      {"a seek past the source", 2, {{1, 0, 10}, {1, 0, 0}}, {0, 0}, {}, nullptr},
      {"more than the target", 3, {{2, 2, 0}}, {0, 0}, Text("XY"), nullptr},
      {"triples that end before the target", 5, {{2, 1, 0}}, {0, 0}, Text("X"), nullptr},
      {"a diff stream that ends early", 3, {{3, 0, 0}}, {0, 0}, {}, nullptr},
      {"an extra stream that ends early", 3, {{0, 3, 0}}, {}, Text("XY"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes out;
    const uint32_t code = Apply(old, CopyAddEntry(10, c.target, c.triples, c.diff, c.extra), out);
    if (c.made != nullptr) {
      EXPECT_EQ(static_cast<uint32_t>(NO_ERROR), code);
      EXPECT_EQ(c.made, std::string(out.begin(), out.end()));
    } else {
      EXPECT_EQ(VELLUM_ERROR_FILE_CORRUPT, code);
      EXPECT_LE(out.size(), c.target);
    }
  }
}

// Damaged and hostile entries of both codecs: each fails with the corrupt
// code, or with the code of the read that failed.
TEST(DeltaCodecs, RefuseDamagedAndHostileEntries) {
  const Bytes old = ProgramSlice(1 << 16);
  const Bytes next = Edited(old);
  Bytes prefix;
  ASSERT_TRUE(vdeltaenc::MakeDeltaEntry(old.data(), old.size(), next.data(), next.size(),
                                        vdelta::kCodecPrefix, 3, prefix));
  const Bytes copyAdd = CopyAddEntry(static_cast<uint32_t>(old.size()), 3, {{0, 3, 0}}, {}, Text("XYZ"));
  auto changed = [](Bytes entry, size_t at, uint32_t value) {
    vformat::Store32(entry.data() + at, value);
    return entry;
  };
  auto cut = [](Bytes entry, size_t less) {
    entry.resize(entry.size() - less);
    return entry;
  };
  // A prefix frame that asks for a window of 2^31.
  Bytes wide = prefix;
  const size_t descriptor = vdelta::kHeaderSize + 4;
  wide[descriptor] = 0;  // single segment off, no content size: the window byte follows
  wide.insert(wide.begin() + static_cast<long>(descriptor) + 1, static_cast<uint8_t>((31 - 10) << 3));
  const struct {
    const char* label;
    Bytes entry;
    uint32_t failAt;
    uint32_t code;
  } cases[] = {
      {"a prefix frame cut short", cut(prefix, 20), ~0u, VELLUM_ERROR_FILE_CORRUPT},
      {"a prefix frame with a changed byte", changed(prefix, prefix.size() - 30, 0x12345678), ~0u,
       VELLUM_ERROR_FILE_CORRUPT},
      {"a prefix frame that makes less than the target",
       changed(prefix, vdelta::kHeaderTargetSize, static_cast<uint32_t>(next.size() + 1)), ~0u,
       VELLUM_ERROR_FILE_CORRUPT},
      {"a prefix frame that makes more than the target",
       changed(prefix, vdelta::kHeaderTargetSize, static_cast<uint32_t>(next.size() - 1)), ~0u,
       VELLUM_ERROR_FILE_CORRUPT},
      {"a prefix frame asking for a window past the bound", wide, ~0u, VELLUM_ERROR_FILE_CORRUPT},
      {"a source larger than the prefix codec takes",
       changed(prefix, vdelta::kHeaderSourceSize, vdelta::kPrefixSourceMost + 1), ~0u,
       VELLUM_ERROR_FILE_CORRUPT},
      {"stream lengths that wrap 32 bits",
       changed(copyAdd, vdelta::kHeaderSize, 0xFFFFFFF0u), ~0u, VELLUM_ERROR_FILE_CORRUPT},
      {"stream lengths past the entry", changed(copyAdd, vdelta::kHeaderSize + 8, 1000), ~0u,
       VELLUM_ERROR_FILE_CORRUPT},
      {"no stream lengths", cut(copyAdd, copyAdd.size() - vdelta::kHeaderSize - 4), ~0u,
       VELLUM_ERROR_FILE_CORRUPT},
      {"an unknown codec", changed(copyAdd, vdelta::kHeaderCodec, 0x10003), ~0u,
       VELLUM_ERROR_FILE_CORRUPT},
      {"a read of the entry that fails", prefix, 100, static_cast<uint32_t>(ERROR_READ_FAULT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes out;
    EXPECT_EQ(c.code, Apply(old, c.entry, out, c.failAt));
    EXPECT_LE(out.size(), vdelta::DecodeDeltaHeader(c.entry.data()).targetSize);
  }
}

}  // namespace
