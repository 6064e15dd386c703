// The memory manager with its options off (the default settings).
#include "mem/mem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

uint8_t* Bytes(void* pointer) { return static_cast<uint8_t*>(pointer); }
// The manager's own bytes are poisoned under the address sanitizer: the
// tests read them with its raw helpers.
BlockHeader HeaderBefore(const uint8_t* payload) {
  BlockHeader header;
  RawCopy(&header, payload - kBlockHeaderSize, sizeof header);
  return header;
}
uint8_t FlagsOf(void* pointer) { return HeaderBefore(Bytes(pointer)).flags; }
uint32_t SignatureOf(void* pointer) { return HeaderBefore(Bytes(pointer)).signature; }
HEAPREC* HeapOf(void* pointer) { return HeapOfSignature(SignatureOf(pointer)); }
uint8_t* Alloc(uint32_t bytes, const char* site, uint32_t flags = 0) {
  return Bytes(VMemAlloc(bytes, site, 10, flags));
}
int Free(void* pointer) { return VMemFree(pointer, "MemTest", 20, 0); }

// The low eight bits of a key select its chain, and different keys can share one, so the full key
// is compared. The walk takes no lock, so no other thread may be allocating meanwhile.
bool ChainHoldsKey(uint32_t key) {
  for (HEAPREC* heap = gChains[key & 0xFF].head; heap != nullptr; heap = heap->next)
    if (heap->key == key) return true;
  return false;
}

TEST(MemAlloc, BlocksCarryTheHeaderAndTheCallersMarks) {
  uint8_t* empty1 = Alloc(0, "Header");
  uint8_t* empty2 = Alloc(0, "Header");
  uint8_t* marked = Alloc(13, "Header", VMEM_MARK_LOW | VMEM_MARK_HIGH | 0x1);
  EXPECT_NE(empty1, empty2);
  for (uint8_t* block : {empty1, empty2, marked}) {
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % kPayloadAlignment);
    EXPECT_EQ(0x6F6Du, SignatureOf(block) >> 16);
    EXPECT_EQ(0u, HeaderBefore(block).size % 8);
  }
  EXPECT_EQ(8u, HeaderBefore(empty1).size);
  // 8 + 13 bytes in a 24-byte block: 3 bytes of slack.
  EXPECT_EQ(24u, HeaderBefore(marked).size);
  EXPECT_EQ(3u, HeaderBefore(marked).slack);
  EXPECT_EQ(BLOCK_CALLER_LOW | BLOCK_CALLER_HIGH, FlagsOf(marked));
  EXPECT_EQ(HeapOf(empty1), HeapOf(marked));
  EXPECT_STREQ("Header", HeapName(HeapOf(marked)));
  EXPECT_EQ(10, HeapOf(marked)->line);
  for (uint8_t* block : {empty1, empty2, marked}) EXPECT_EQ(1, Free(block));
}

TEST(MemAlloc, ZeroFlagClearsReusedMemory) {
  // This block stays in use so that the heap is not emptied when the next one is released.
  uint8_t* keep = Alloc(8, "Zero");
  uint8_t* first = Alloc(300, "Zero");
  std::memset(first, 0xA5, 300);
  ASSERT_EQ(1, Free(first));
  uint8_t* again = Alloc(300, "Zero", VMEM_ZERO);
  // Without the same address the zero check would prove little, since newly committed pages are
  // zero anyway. Getting the block filled with 0xA5 back shows that the flag did the clearing.
  ASSERT_EQ(first, again);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(0, again[i]) << i;
  Free(again);
  Free(keep);
}

TEST(MemAlloc, KeysAreStableNonZeroAndPositive) {
  EXPECT_EQ(1u, HeapKey(nullptr, 5));
  const char* names[] = {"VFile", "vfile", "VComp", "Prepatch", "", "REQUEST"};
  std::vector<uint32_t> keys;
  for (const char* name : names)
    for (int32_t line : {0, -2, 1, 1000}) {
      uint32_t key = HeapKey(name, line);
      EXPECT_NE(0u, key);
      EXPECT_EQ(0u, key & 0x80000000u);
      // The copy in a std::string has the same text at another address, so a key made from the
      // pointer would fail here.
      EXPECT_EQ(key, HeapKey(std::string(name).c_str(), line));
      keys.push_back(key);
    }
  EXPECT_NE(HeapKey("VFile", 1), HeapKey("vfile", 1));  // case counts
  EXPECT_NE(HeapKey("VFile", 1), HeapKey("VFile", 2));  // so does the line
}

TEST(MemAlloc, AReusedNameBufferGetsTheKeyOfItsNewName) {
  // All the names put into this buffer have five letters, so neither the address nor the length
  // can tell them apart. A key remembered by address must therefore be checked against the text,
  // or "Betas" would get the key of "Alpha".
  char buffer[16] = "Alpha";
  uint32_t alpha = HeapKey(buffer, 7);
  std::strcpy(buffer, "Betas");
  uint32_t beta = HeapKey(buffer, 7);
  EXPECT_EQ(HeapKey("Betas", 7), beta);
  EXPECT_NE(alpha, beta);
  std::strcpy(buffer, "Alpha");
  EXPECT_EQ(alpha, HeapKey(buffer, 7));
  // Allocations follow the name, not the buffer.
  uint8_t* first = Alloc(16, buffer);
  std::strcpy(buffer, "Gamma");
  uint8_t* second = Alloc(16, buffer);
  EXPECT_NE(HeapOf(first), HeapOf(second));
  // The buffer reads "Gamma" by now, so the heap must have kept its own copy of the name.
  EXPECT_STREQ("Alpha", HeapName(HeapOf(first)));
  EXPECT_STREQ("Gamma", HeapName(HeapOf(second)));
  Free(first);
  Free(second);
}

TEST(MemAlloc, ALongSourceNameIsStoredCut) {
  std::string name(5000, 'n');
  uint8_t* block = Alloc(100, name.c_str());
  EXPECT_EQ(std::string(kStoredNameMax, 'n'), HeapName(HeapOf(block)));
  // Cutting affects the stored name alone: the key is still that of the name as passed.
  EXPECT_EQ(HeapKey(name.c_str(), 10), HeapOf(block)->key);
  Free(block);
}

TEST(MemAlloc, BestFitTakesTheClosestBlockAndSplitsALargeSurplus) {
  const char* site = "Fit";
  uint8_t* big = Alloc(392, site);  // 400-byte block
  uint8_t* sep1 = Alloc(8, site);
  uint8_t* close = Alloc(100, site);  // 112-byte block
  uint8_t* sep2 = Alloc(8, site);
  uint8_t* roomy = Alloc(200, site);  // 208-byte block
  uint8_t* sep3 = Alloc(8, site);
  Free(big);
  Free(close);
  Free(roomy);
  // 98 bytes need 104: the 112-byte block is closest (surplus 8, not split).
  uint8_t* fit = Alloc(90, site);
  EXPECT_EQ(close, fit);
  EXPECT_EQ(112u, HeaderBefore(fit).size);
  EXPECT_EQ(14u, HeaderBefore(fit).slack);
  // 48 bytes from the 208-byte block (surplus 160 beats 352): split, and the
  // rest serves the next request in place.
  uint8_t* front = Alloc(40, site);
  EXPECT_EQ(roomy, front);
  EXPECT_EQ(48u, HeaderBefore(front).size);
  uint8_t* rest = Alloc(150, site);
  EXPECT_EQ(roomy + 48, rest);
  for (uint8_t* block : {sep1, sep2, sep3, fit, front, rest}) EXPECT_EQ(1, Free(block));
}

TEST(MemAlloc, ReleasedNeighboursMergeAndTheTopComesDown) {
  const char* site = "Merge";
  uint8_t* a = Alloc(24, site);  // 32-byte blocks
  uint8_t* b = Alloc(24, site);
  uint8_t* c = Alloc(24, site);
  uint8_t* keep = Alloc(8, site);
  Free(a);
  Free(c);
  Free(b);  // joins both neighbours
  uint8_t* merged = Alloc(88, site);
  EXPECT_EQ(a, merged);
  EXPECT_EQ(96u, HeaderBefore(merged).size);
  // The last block released lowers the top, and the next carve takes it again.
  uint8_t* last = Alloc(50, site);
  Free(last);
  EXPECT_EQ(last, Alloc(50, site));
  Free(merged);
  Free(last);
  Free(keep);
}

TEST(MemAlloc, ReleasesBeyondTheMergeBudgetAreMergedByTheNextCarve) {
  const char* site = "Rebuild";
  uint8_t* blocks[8];
  // Index 5 stays in use to bound the free run of 0 to 4, and index 7 keeps index 6 away from the
  // top.
  for (uint8_t*& block : blocks) block = Alloc(24, site);  // 32-byte blocks
  // Four releases keep the list merged: a, c, e, g, none adjacent.
  for (int i : {0, 2, 4, 6}) Free(blocks[i]);
  // Beyond the budget, b and d are only marked free.
  Free(blocks[1]);
  Free(blocks[3]);
  EXPECT_EQ(0, HeapOf(blocks[5])->mergeBudget);
  // 160 bytes: only a to e together; the rebuild finds them.
  uint8_t* joined = Alloc(152, site);
  EXPECT_EQ(blocks[0], joined);
  // The rebuild restores the budget in full, and taking a block spends none of it, because only
  // releases use it up.
  EXPECT_EQ(kMergeBudget, HeapOf(joined)->mergeBudget);
  Free(joined);
  Free(blocks[5]);
  Free(blocks[7]);
}

// The free index must give the very blocks that walking the free list gives:
// the same random run, once with each, places every block alike.
TEST(MemAlloc, TheFreeIndexPlacesBlocksAsTheListWalkDoes) {
  struct Placement {
    // Heap addresses differ between the two runs, so a block is described by its heap's reserved
    // size and its offset from that heap's first block, which can be compared.
    uint32_t heapSize;
    uintptr_t offset;
    bool operator==(const Placement& other) const {
      return heapSize == other.heapSize && offset == other.offset;
    }
  };
  auto run = [](bool indexed, const char* site, uint32_t seed, uint32_t bigShare) {
    // The switch is global, so it is set before the run's first allocation and put back to true at
    // its end. No other test may allocate meanwhile. Both runs draw the same random numbers as
    // long as they make the same choices, and those depend on the seed and the count of live
    // blocks, not on addresses.
    gFreeIndexEnabled = indexed;
    std::mt19937 random(seed);
    std::vector<uint8_t*> live;
    std::vector<Placement> placements;
    for (int step = 0; step < 30000; ++step) {
      if (!live.empty() && (random() % 2 == 0 || live.size() > 400)) {
        // Bursts of releases use up the merge budget and force rebuilds.
        uint32_t burst = random() % 8 == 0 ? 6 : 1;
        for (uint32_t i = 0; i < burst && !live.empty(); ++i) {
          size_t pick = random() % live.size();
          Free(live[pick]);
          // The last entry fills the gap, so removal is quick and the order of live stays the same
          // in both runs.
          live[pick] = live.back();
          live.pop_back();
        }
        continue;
      }
      // Some 0-byte blocks (8 bytes, in no bin) and some big ones, whose
      // neighbours often do not fit together.
      uint32_t kind = random() % 100;
      // With a bigShare of 30, for example, kinds 0 to 4 ask for 0 bytes, kinds 5 to 34 for 15000
      // to 44999, and the rest for 0 to 699.
      uint32_t size = kind < 5              ? 0
                      : kind < 5 + bigShare ? 15000 + random() % 30000
                                            : random() % 700;
      uint8_t* block = Alloc(size, site);
      HEAPREC* heap = HeapOf(block);
      placements.push_back({heap->reserved, static_cast<uintptr_t>(block - heap->firstBlock)});
      live.push_back(block);
    }
    for (uint8_t* block : live) Free(block);
    gFreeIndexEnabled = true;
    return placements;
  };
  struct Mix {
    uint32_t seed;
    uint32_t bigShare;  // percent
  } mixes[] = {{2024, 5}, {7, 30}, {99, 1}};
  for (const Mix& mix : mixes) {
    std::vector<Placement> walked = run(false, "Walked", mix.seed, mix.bigShare);
    // Both site names have six letters, so that the stored name cannot take more room in one run's
    // heaps than in the other's.
    std::vector<Placement> indexed = run(true, "Indexd", mix.seed, mix.bigShare);
    ASSERT_EQ(walked.size(), indexed.size());
    for (size_t i = 0; i < walked.size(); ++i)
      ASSERT_TRUE(walked[i] == indexed[i])
          << "seed " << mix.seed << ", allocation " << i << ": heap " << walked[i].heapSize
          << " offset " << walked[i].offset << " against heap " << indexed[i].heapSize << " offset "
          << indexed[i].offset;
  }
}

TEST(MemAlloc, AFullHeapChainsOneOfTwiceTheSizeAtTheHead) {
  const char* site = "Grow";
  std::vector<uint8_t*> blocks;
  blocks.push_back(Alloc(1000, site));
  HEAPREC* first = HeapOf(blocks[0]);
  EXPECT_EQ(0x10000u, first->reserved);
  EXPECT_EQ(0x1000u, first->committed);  // committed on demand
  while (HeapOf(blocks.back()) == first) blocks.push_back(Alloc(1000, site));
  HEAPREC* second = HeapOf(blocks.back());
  EXPECT_EQ(0x10000u, first->committed);
  EXPECT_EQ(0x20000u, second->reserved);
  EXPECT_EQ(0x4000u, second->commitStep);
  // The new heap goes to the head so that a search of the chain meets the one with room before the
  // full one. The walk below checks that the full heap stays linked behind it, since its blocks
  // are still in use.
  EXPECT_EQ(second, gChains[second->chain].head);
  EXPECT_EQ(first->key, second->key);
  bool behind = false;
  for (HEAPREC* heap = second->next; heap != nullptr; heap = heap->next) behind |= heap == first;
  EXPECT_TRUE(behind);
  EXPECT_EQ(second, HeapOf(Alloc(1000, site)));
  EXPECT_EQ(0, reinterpret_cast<uintptr_t>(second) & 0xFFFF);
}

TEST(MemAlloc, AnEmptiedHeapGoesAtTheNextAllocationElsewhereAndStaysForItsOwn) {
  uint32_t keyA = HeapKey("SweepA", 10);
  uint8_t* a = Alloc(64, "SweepA");
  HEAPREC* heapA = HeapOf(a);
  Free(a);
  // The heap's own next allocation keeps it.
  uint8_t* again = Alloc(64, "SweepA");
  EXPECT_EQ(heapA, HeapOf(again));
  EXPECT_EQ(a, again);
  Free(again);
  EXPECT_TRUE(ChainHoldsKey(keyA));
  // An allocation from another heap releases it.
  uint8_t* other = Alloc(64, "SweepB");
  EXPECT_FALSE(ChainHoldsKey(keyA));
  SetLastError(0);
  // The heap behind this pointer is gone, so the manager must refuse it without relying on a
  // readable header.
  EXPECT_EQ(0, Free(again));
  EXPECT_EQ(VELLUM_ERROR_BLOCK_NOT_ALLOCATED, GetLastError());
  // The site's next allocation makes a heap of its own again: what this
  // thread remembered of the released one is not used.
  uint8_t* renewed = Alloc(64, "SweepA");
  EXPECT_TRUE(ChainHoldsKey(keyA));
  EXPECT_EQ(keyA, HeapOf(renewed)->key);
  // Writing the whole block would fault if it had been carved from the released heap's memory.
  std::memset(renewed, 0x5A, 64);
  EXPECT_EQ(1, Free(renewed));
  Free(other);
}

TEST(MemAlloc, BlocksAbove65191BytesGetARegionOfTheirOwn) {
  uint8_t* ordinary = Alloc(65191, "Large");
  EXPECT_EQ(0, FlagsOf(ordinary) & (BLOCK_LARGE | BLOCK_LARGE_HEADER));
  EXPECT_EQ(HeapOf(ordinary),
            reinterpret_cast<HEAPREC*>(reinterpret_cast<uintptr_t>(ordinary) & ~uintptr_t{0xFFFF}));
  uint8_t* large = Alloc(65192, "Large");
  EXPECT_EQ(BLOCK_LARGE | BLOCK_LARGE_HEADER, FlagsOf(large));
  EXPECT_EQ(0x6F6Du, SignatureOf(large) >> 16);
  uint8_t* stub = ArenaAddress(RawLoad32(large - 12));
  EXPECT_EQ(BLOCK_LARGE, HeaderBefore(stub + 8).flags);
  EXPECT_EQ(ArenaOffset(large), RawLoad32(stub + 8));
  EXPECT_EQ(HeapOf(ordinary), HeapOf(stub + 8));
  EXPECT_EQ(1u, RawLoad16(large - 8));
  std::memset(large, 0x77, 65192);
  int inUse = HeapOf(ordinary)->blocksInUse;
  EXPECT_EQ(1, Free(large));
  EXPECT_EQ(inUse - 1, HeapOf(ordinary)->blocksInUse);  // the stub went back
  uint8_t* huge = Alloc(8u << 20, "Large");
  std::memset(huge, 0x11, 8u << 20);
  EXPECT_EQ(1, Free(huge));
  EXPECT_EQ(1, Free(ordinary));
}

TEST(MemFree, RefusedPointersReturnZeroWithTheirCode) {
  // The pointer tried is 32 bytes into this zeroed buffer, so the header bytes before it can be
  // read and hold no signature.
  static uint8_t foreign[64];
  uint8_t* mallocBlock = static_cast<uint8_t*>(std::malloc(64));
  std::memset(mallocBlock, 0, 64);
  uint8_t* keep = Alloc(8, "Refuse");
  uint8_t* twice = Alloc(40, "Refuse");
  // This block stays in use behind the released one, so that one is neither merged forward nor
  // given back to the top before it is released again.
  uint8_t* between = Alloc(8, "Refuse");
  uint8_t* largeTwice = Alloc(100000, "Refuse");
  uint8_t* inner = Alloc(64, "Refuse");
  // Zeroed so that the bytes before inner + 16 cannot look like a header left over from an earlier
  // block.
  std::memset(inner, 0, 64);
  Free(twice);
  Free(largeTwice);

  struct Case {
    const char* what;
    void* pointer;
    uint32_t code;
  } cases[] = {
      {"null", nullptr, VELLUM_ERROR_FREE_NULL},
      {"static buffer", foreign + 32, VELLUM_ERROR_INVALID_BLOCK},
      {"C library block", mallocBlock, VELLUM_ERROR_INVALID_BLOCK},
      {"inside a block", inner + 16, VELLUM_ERROR_INVALID_BLOCK},
      {"released block", twice, VELLUM_ERROR_BLOCK_NOT_ALLOCATED},
      {"released large block", largeTwice, VELLUM_ERROR_BLOCK_NOT_ALLOCATED},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so a code left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(0, Free(c.pointer)) << c.what;
    EXPECT_EQ(c.code, GetLastError()) << c.what;
  }
  EXPECT_EQ(1, Free(inner));
  EXPECT_EQ(1, Free(between));
  EXPECT_EQ(1, Free(keep));
  std::free(mallocBlock);
}

uint8_t ReadByte(const uint8_t* at) { return *static_cast<const volatile uint8_t*>(at); }

// Under the address sanitizer, the byte after a payload is the manager's and
// a read of it is reported where it happens: past a block of a multiple of 8
// bytes it is the next block's header, otherwise slack, past the top block
// the heap's free space, past a large block the rest of its region's page.
// A read of a released block is reported too.
TEST(MemShadow, AReadOnePastABlockOrOfAReleasedOneIsReported) {
  if (!kShadowWatched) GTEST_SKIP() << "built without the address sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* site;
    uint32_t bytes;
    bool followed;  // another block comes right after it
  } cases[] = {
      {"ShadowSlack", 13, true},     {"ShadowHeader", 16, true}, {"ShadowEmpty", 0, true},
      {"ShadowTop", 40, false},      {"ShadowLarge", 70001, false},
      {"ShadowLargest", 65191, true},
  };
  for (const Case& c : cases) {
    uint8_t* block = Alloc(c.bytes, c.site);
    uint8_t* next = c.followed ? Alloc(8, c.site) : nullptr;
    std::memset(block, 0x3C, c.bytes);  // every byte of the payload is the caller's
    if (c.bytes > 0) {
      EXPECT_EQ(0x3C, ReadByte(block + c.bytes - 1)) << c.site;
    }
    EXPECT_DEATH(ReadByte(block + c.bytes), "use-after-poison") << c.site;
    EXPECT_EQ(1, Free(block)) << c.site;
    if (next != nullptr) {
      EXPECT_EQ(1, Free(next)) << c.site;
    }
  }
  uint8_t* keep = Alloc(8, "ShadowGone");
  uint8_t* gone = Alloc(24, "ShadowGone");
  uint8_t* after = Alloc(8, "ShadowGone");
  EXPECT_EQ(1, Free(gone));
  EXPECT_DEATH(ReadByte(gone), "use-after-poison");
  // Carved again, the bytes are the caller's once more.
  uint8_t* again = Alloc(24, "ShadowGone");
  ASSERT_EQ(gone, again);
  again[23] = 1;
  EXPECT_EQ(1, ReadByte(again + 23));
  for (uint8_t* block : {keep, again, after}) EXPECT_EQ(1, Free(block));
}

TEST(MemAlloc, ARequestOf2To31BytesEndsTheProcess) {
  // The request is made in a child because it ends the process. Had the call come back, the child
  // would print "returned" and exit with 0.
  vtest::ChildResult child = vtest::RunChild(vtest::SiblingProgram("mem_child"), {"fatal-size"});
  ASSERT_TRUE(child.started);
  EXPECT_EQ(1, child.exitCode) << child.output;
  EXPECT_EQ(std::string::npos, child.output.find("returned")) << child.output;
}

struct TestNode {
  VLink link;
  uint32_t value;
};

TEST(VListNewNode, NodesComeZeroedTaggedAndLinked) {
  VList list;
  VListInit(&list);
  // With no reference node given, LINK_BEFORE puts a node at the tail and LINK_AFTER at the head,
  // so the node made second comes first.
  TestNode* last = VLIST_NEW_NODE(&list, TestNode, LINK_BEFORE, 0, 0);
  TestNode* first = VLIST_NEW_NODE(&list, TestNode, LINK_AFTER, 0, 0);
  EXPECT_EQ(first, list.terminator.next);
  EXPECT_EQ(&last->link, list.terminator.prevLink);
  EXPECT_EQ(last, first->link.next);
  // The macro passes the type's name as the site and a fixed line, so nodes of one type share a
  // heap wherever they are created.
  EXPECT_STREQ("TestNode", HeapName(HeapOf(first)));
  EXPECT_EQ(VERR_LINE_OBJECT, HeapOf(first)->line);

  // A node in no list; its extra bytes come zeroed even in reused memory.
  TestNode* loose = VLIST_NEW_NODE(&list, TestNode, 0, 200, 0);
  // The node and its 200 extra bytes are dirtied before release, so the next node of the same size
  // would show stale bytes if it were not cleared.
  std::memset(loose, 0xCC, sizeof(TestNode) + 200);
  Free(loose);
  loose = VLIST_NEW_NODE(&list, TestNode, 0, 200, 0);
  EXPECT_EQ(nullptr, loose->link.prevLink);
  EXPECT_EQ(nullptr, loose->link.next);
  for (size_t i = 0; i < sizeof(TestNode) + 200; ++i) ASSERT_EQ(0, Bytes(loose)[i]) << i;

  SetLastError(0);
  EXPECT_EQ(nullptr, VListNewNode(nullptr, LINK_AFTER, 0, 0, sizeof(TestNode), "TestNode"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  EXPECT_EQ(nullptr, VListNewNode(&list, LINK_AFTER, 0, 0, sizeof(TestNode), nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  // The nodes are released directly below, so they must leave the list first, or its links would
  // point at released memory.
  VListUnlinkAll(&list);
  for (TestNode* node : {first, last, loose}) EXPECT_EQ(1, Free(node));
}

// Threads allocating, writing, checking and releasing at once, each at a
// site of its own and all at one shared site, with some large blocks.
TEST(MemThreads, BlocksStayIntactUnderConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  static const char* const kPrivateSites[kThreads] = {"Thread0", "Thread1", "Thread2", "Thread3",
                                                      "Thread4", "Thread5", "Thread6", "Thread7"};
  std::atomic<int> damaged{0};
  std::atomic<int> refused{0};
  auto work = [&](int id) {
    // Each thread has its own seed and so its own mix of sizes and sites, which stays the same
    // from run to run. Only the interleaving of the threads varies.
    std::mt19937 random(static_cast<uint32_t>(id) * 7919u + 1u);
    struct Live {
      uint8_t* block;
      uint32_t size;
      uint8_t mark;
    };
    std::vector<Live> live;
    for (int round = 0; round < kRounds; ++round) {
      // An empty list must allocate and a full one of 64 must release. In between, two rounds in
      // three allocate, so the list tends to stay nearly full.
      if (live.size() < 64 && (random() % 3 != 0 || live.empty())) {
        // About one block in fifty has 70000 to 70999 bytes and gets a region of its own. The
        // others have 0 to 2999.
        uint32_t size = random() % 50 == 0 ? 70000 + random() % 1000 : random() % 3000;
        const char* site = random() % 2 == 0 ? kPrivateSites[id] : "Shared";
        uint8_t mark = static_cast<uint8_t>(random());
        uint8_t* block = Alloc(size, site);
        std::memset(block, mark, size);
        live.push_back({block, size, mark});
      } else {
        size_t pick = random() % live.size();
        Live item = live[pick];
        live[pick] = live.back();
        live.pop_back();
        // The block was filled with its mark on allocation, so a different byte means that another
        // block overlapped it or the manager wrote into it while it was in use. The break counts a
        // damaged block once.
        for (uint32_t i = 0; i < item.size; ++i)
          if (item.block[i] != item.mark) {
            ++damaged;
            break;
          }
        if (Free(item.block) != 1) ++refused;
      }
    }
    for (const Live& item : live) {
      for (uint32_t i = 0; i < item.size; ++i)
        if (item.block[i] != item.mark) {
          ++damaged;
          break;
        }
      if (Free(item.block) != 1) ++refused;
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back(work, id);
  // The counters are read only after all threads have ended. The threads just count, and the
  // expectations run on the main thread.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, damaged.load());
  EXPECT_EQ(0, refused.load());
}

// Heaps and free lists built while the process had one thread (each test
// runs in a process of its own), then used by several threads at once: the
// blocks made first are released by other threads while all of them keep
// allocating at the same site.
TEST(MemThreads, BlocksMadeBeforeASecondThreadAreSharedAfter) {
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  std::vector<uint8_t*> early;
  for (int i = 0; i < kThreads * kEach; ++i) {
    uint8_t* block = Alloc(16 + i % 700, "Early");
    std::memset(block, static_cast<uint8_t>(i), 16);
    early.push_back(block);
  }
  for (int i = 0; i < kThreads * kEach; i += 3) {  // a free list and index to share
    EXPECT_EQ(1, Free(early[static_cast<size_t>(i)]));
    early[static_cast<size_t>(i)] = nullptr;
  }
  std::atomic<int> damaged{0};
  std::atomic<int> refused{0};
  auto work = [&](int id) {
    std::vector<uint8_t*> mine;
    for (int i = id * kEach; i < (id + 1) * kEach; ++i) {
      uint8_t* block = early[static_cast<size_t>(i)];
      if (block == nullptr) continue;
      for (int b = 0; b < 16; ++b)
        if (block[b] != static_cast<uint8_t>(i)) ++damaged;
      if (Free(block) != 1) ++refused;
      mine.push_back(Alloc(8 + static_cast<uint32_t>(i) % 500, "Early"));
    }
    for (uint8_t* block : mine)
      if (Free(block) != 1) ++refused;
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back(work, id);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, damaged.load());
  EXPECT_EQ(0, refused.load());
}

}  // namespace
