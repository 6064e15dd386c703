// Internals of the memory manager.
//
// Blocks are carved from private heaps, one family of heaps per heap key (a
// hash of the caller's source name and line). A heap is one region reserved
// from the system at a 64 KB boundary and committed on demand; its record
// stands at the region's start, followed by the source name and the blocks.
//
// Addresses kept in 16 or 32 bits are relative to the arena base: on 64-bit
// every region lies inside one reserved 4 GiB arena, on 32-bit the base is 0
// and the arena is the address space. So a heap's 16-bit index is its 64 KB
// slot in the arena, and free-list links and large-block references are
// 32-bit arena offsets.
//
// Block header, 8 bytes in front of every payload (little-endian):
//   +0 size       u16  the whole block with its header, a multiple of 8
//   +2 slack      u8   bytes after the payload and the guard word
//   +3 flags      u8   BLOCK_*
//   +4 signature  u32  0x6F6D << 16 | heap index; in a free block instead the
//                      arena offset of the next free block (0: none)
// Large-block header, 12 bytes in front of a large payload in its own region:
//   +0 stub       u32  arena offset of the stub block in the heap
//   +4 size       u16  payload size in 64 KB units, rounded up
//   +6 slack      u8   0
//   +7 flags      u8   BLOCK_LARGE | BLOCK_LARGE_HEADER
//   +8 signature  u32  as in the stub's header
// A stub is an ordinary block with a 4-byte payload: the arena offset of the
// large payload.
//
// Under the address sanitizer every byte of a heap or large-block region but
// the heap record, its name and the payloads handed out is poisoned
// (shadow.h), so the functions that read or write blocks carry MEM_UNWATCHED.
//
// Locks: one critical section per chain (256), taken with LockChain. A
// chain's lock guards its heap list and every field and block of its heaps.
// No code holds two chain locks.
// The arena's own lock (arena.cpp) is taken inside a chain lock, never around.
#pragma once

#include <atomic>
#include <cstring>

#include "mem/shadow.h"
#include "vapi.h"

// ---- Layout constants ---------------------------------------------------------
constexpr uint16_t kSignatureMark = 0x6F6D;
constexpr uint32_t kSignatureHigh = static_cast<uint32_t>(kSignatureMark) << 16;
constexpr uint16_t kGuardWord = 0x12B1;
constexpr uint32_t kGuardSize = 2;
constexpr uint32_t kBlockHeaderSize = 8;
constexpr uint32_t kLargeHeaderSize = 12;
constexpr uint32_t kStubPayload = 4;
constexpr uint32_t kMaxBlockSize = 0xFFFF;
// The largest payload carved in a heap; beyond it a block gets its own region.
constexpr uint32_t kLargestHeapPayload = 65191;
// A surplus this large is split off as a free block of its own; a fit this
// close ends the best-fit search.
constexpr uint32_t kSplitSurplus = 16;
constexpr int32_t kMergeBudget = 4;
constexpr uint32_t kFatalSize = 0x80000000u;
// Payloads are aligned for the records callers keep in them: 4 bytes on
// 32-bit; on 64-bit 8, since records there hold 8-byte pointers. (Under
// "Protect Memory" a block ends at a page boundary instead, and its start is
// only as aligned as its size makes it.) Block sizes are multiples of 8, so a
// heap's first block at this alignment aligns them all.
constexpr uint32_t kPayloadAlignment = sizeof(void*) > 4 ? 8 : 4;

constexpr uint8_t BLOCK_GUARD = 0x01;
constexpr uint8_t BLOCK_FREE = 0x02;
constexpr uint8_t BLOCK_LARGE = 0x04;
constexpr uint8_t BLOCK_LARGE_HEADER = 0x08;
constexpr uint8_t BLOCK_CALLER_LOW = 0x40;   // caller's flag 0x04000000
constexpr uint8_t BLOCK_CALLER_HIGH = 0x80;  // caller's flag 0x08000000

// Heap sizes: the first heap of a key, its first commit and commit step; a
// full heap chains one of twice its size, up to the largest.
constexpr uint32_t kFirstHeapReserve = 0x10000;
constexpr uint32_t kFirstHeapCommit = 0x1000;
constexpr uint32_t kLargestHeapReserve = 0x10000000;
// The stored copy of a heap's source name is cut to this many characters, so
// that record and name always fit in the first committed pages.
constexpr uint32_t kStoredNameMax = 259;

constexpr int kChainCount = 256;

// ---- Records ------------------------------------------------------------------
struct BlockHeader {
  uint16_t size;
  uint8_t slack;
  uint8_t flags;
  uint32_t signature;  // or the next free block's arena offset
};
static_assert(sizeof(BlockHeader) == kBlockHeaderSize, "block header is 8 bytes");

struct FreeIndex;

struct HEAPREC {
  HEAPREC* next;  // next heap in the same chain
  uint32_t key;
  int32_t chain;
  uint32_t signature;
  int32_t blocksInUse;  // large blocks included
  uint8_t* firstBlock;
  uint8_t* top;       // blocks lie from firstBlock up to here
  uint8_t* freeList;  // first free block below the top, or null
  int32_t mergeBudget;
  uint32_t commitStep;
  uint32_t committed;  // bytes from the region's start
  uint32_t reserved;
  int32_t line;
  FreeIndex* index;  // the free index (free_index.cpp), or null
  // The source name follows the record, then the first block, placed so that
  // its payload is aligned to kPayloadAlignment.
};

// A heap chain. Aligned to a cache line so that threads allocating at sites
// of different chains do not share one.
struct alignas(64) HeapChain {
  CRITICAL_SECTION lock;
  HEAPREC* head;
  // Counts the changes of the chain's list of heaps (lock held), so that a
  // thread that remembers where a key's heap stood knows whether it still
  // stands first for that key.
  uint64_t generation;
  std::atomic<uint32_t> emptyHeap;  // a heap of this chain became empty
};

MEM_UNWATCHED inline BlockHeader* HeaderOf(uint8_t* block) { return reinterpret_cast<BlockHeader*>(block); }
MEM_UNWATCHED inline const char* HeapName(const HEAPREC* heap) { return reinterpret_cast<const char*>(heap + 1); }
MEM_UNWATCHED inline uint8_t* RegionOf(HEAPREC* heap) { return reinterpret_cast<uint8_t*>(heap); }

// ---- Global state (mem_state.cpp) --------------------------------------------
extern HeapChain gChains[kChainCount];

// Taking and leaving a chain's lock. While the process has one thread, no
// other can reach a chain before the call holding it returns, so the lock
// is left alone: LockChain says whether it took it, and UnlockChain gets
// that answer back, so a call leaves exactly what it entered whatever the
// process's threads do meanwhile.
MEM_UNWATCHED inline bool LockChain(int32_t chain) {
  if (VPlatformOneThread()) return false;
  EnterCriticalSection(&gChains[chain].lock);
  return true;
}
MEM_UNWATCHED inline void UnlockChain(int32_t chain, bool taken) {
  if (taken) LeaveCriticalSection(&gChains[chain].lock);
}
// The options, read once at initialisation; non-zero means on.
extern uint32_t gDebugMemory;
extern uint32_t gProtectMemory;
// Set once the options are read; heaps made before (by the settings store,
// during initialisation) get no free index, since the options may turn out
// to want the 0xDD fill that an index would overwrite.
extern bool gOptionsRead;
// The smallest power of two not below the system's page size.
extern uint32_t gPageSize;
// The heap that most recently became empty, or null. Compared, never
// followed without the chain lock.
extern std::atomic<HEAPREC*> gHeapAwaitingRelease;

// Initialises the manager on the first call: the chain locks, the page size,
// the arena, then the two options through the settings store. Safe to call
// from several threads at once; a call made from inside the initialisation
// (the settings store allocating) sees the options still off. Returns whether
// the manager is initialised.
bool MemInitialiseOnce();
extern std::atomic<bool> gMemInitialised;
MEM_UNWATCHED inline bool MemInitialise() {
  return gMemInitialised.load(std::memory_order_acquire) || MemInitialiseOnce();
}

// ---- Arena (arena.cpp) ---------------------------------------------------------
// The base of the arena: 0 on 32-bit, the 4 GiB reservation on 64-bit.
extern uintptr_t gArenaBase;
// Reserves the arena on 64-bit (nothing on 32-bit); false when the system
// has no room.
bool ArenaInitialise();

MEM_UNWATCHED inline uint32_t ArenaOffset(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - gArenaBase);
}
MEM_UNWATCHED inline uint8_t* ArenaAddress(uint32_t offset) {
  return reinterpret_cast<uint8_t*>(gArenaBase + offset);
}
MEM_UNWATCHED inline uint32_t ArenaIndex(const void* address) { return ArenaOffset(address) >> 16; }

enum RegionKind : uint32_t {
  kRegionNone = 0,
  kRegionReleased = 1,
  kRegionHeap = 2,
  kRegionLarge = 3,
  kRegionIndex = 4,  // a heap's free index
};

// Reserves a region of `bytes` (at most 2^31 + 64 KB) without access, at a
// 64 KB boundary in the arena. Null when there is no room (last error set).
uint8_t* ArenaReserve(uint32_t bytes, RegionKind kind);
// Commits `bytes` from `offset` in the region read/write and records that the
// region is readable up to offset + bytes. False on failure.
bool ArenaCommit(uint8_t* region, uint32_t offset, uint32_t bytes);
// Gives a region back to the system.
void ArenaRelease(uint8_t* region);
// The arena's record, one atomic word per 64 KB slot: kind << 16 | the first
// slot of the region holding it; and by a region's first slot, how many bytes
// from its start are readable.
constexpr uint32_t kArenaSlotCount = 0x10000;
constexpr uint32_t kArenaSlotShift = 16;
constexpr uint64_t kArenaBytes = uint64_t{kArenaSlotCount} << kArenaSlotShift;
extern std::atomic<uint32_t> gArenaSlots[kArenaSlotCount];
extern std::atomic<uint32_t> gRegionReadable[kArenaSlotCount];
// What the arena knows of the region holding `address`, without a lock: its
// kind, its start and how many bytes from the start are readable. An address
// outside the arena, or in a slot never handed out, gives kRegionNone.
MEM_UNWATCHED inline RegionKind ArenaLookup(const void* address, uint8_t** start, uint32_t* readable) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (at < gArenaBase || at - gArenaBase >= kArenaBytes) return kRegionNone;
  uint32_t word = gArenaSlots[ArenaIndex(address)].load(std::memory_order_acquire);
  RegionKind kind = static_cast<RegionKind>(word >> 16);
  if (kind == kRegionHeap || kind == kRegionLarge) {
    uint32_t first = word & 0xFFFF;
    *start = ArenaAddress(first << kArenaSlotShift);
    *readable = gRegionReadable[first].load(std::memory_order_acquire);
  }
  return kind;
}

// ---- Heap keys (heap_key.cpp) --------------------------------------------------
// The key of (name, line): top bit clear, never 0; a null name gives 1.
uint32_t HeapKey(const char* name, int32_t line);
// Where the calling thread last found the first heap of a pair's key: the
// heap stands first for its key in its chain as long as the chain's
// generation is the noted one. So a thread need not walk past the heap
// records at the front of its chain, which threads allocating at other
// sites of the chain keep changing. Read and written with the chain's lock.
// All zero: nothing noted.
struct HeapNote {
  HEAPREC* heap;  // null: nothing noted
  uint64_t generation;
};

// The calling thread's memo of recent (name, line) pairs (heap_key.cpp),
// each in the slot that a few bits of its pointer and line pick. All zero
// is the empty memo, switched on, so that the thread-local needs no
// initialisation of its own (a plain __thread variable: no guard on access).
struct MemoEntry {
  const char* name;  // null: the slot is empty (a null name needs no memo)
  int32_t line;
  uint32_t head;  // the name's first four bytes, zero after its terminator
  uint32_t key;
  // The name's first four bytes are all readable and part of it (its
  // terminator at the latest in the fourth): a recall then compares them as
  // one word.
  bool wholeHead;
  HeapNote note;  // where the key's allocations went (mem_alloc.cpp)
};
// Slots enough that a handful of sites taking turns rarely share one (four
// sites in 64 slots: about one chance in eleven).
constexpr uint32_t kMemoSlotBits = 6;
struct KeyMemo {
  bool disabled;  // a remembered buffer held another name: no more memo
  MemoEntry slots[1u << kMemoSlotBits];
};
extern __thread KeyMemo gKeyMemo;

// The slot of a pair: a few bit operations, short enough that a lookup costs
// little more than comparing with a single remembered pair. Names a few
// bytes apart (literals, or strings of a table) fall in different slots.
inline uint32_t MemoSlotOf(const char* name, int32_t line) {
  uintptr_t at = reinterpret_cast<uintptr_t>(name);
  return static_cast<uint32_t>((at >> 3) ^ (at >> 9) ^ static_cast<uint32_t>(line)) & ((1u << kMemoSlotBits) - 1);
}

// HeapKeyNoted past the common recall: the other recalls, the hash and the
// memo's update.
uint32_t HeapKeyRemember(const char* name, int32_t line, HeapNote** note);

// The memo's entry for the pair when it remembers it with four whole bytes
// of its name that are still the same (the common case, inline), else null.
inline MemoEntry* MemoRecall(const char* name, int32_t line) {
  KeyMemo& memo = gKeyMemo;
  MemoEntry& entry = memo.slots[MemoSlotOf(name, line)];
  if (entry.name != name || entry.line != line || !entry.wholeHead || memo.disabled) return nullptr;
  uint32_t head;
  std::memcpy(&head, name, 4);
  return head == entry.head ? &entry : nullptr;
}

// HeapKey, and the calling thread's note for the pair, kept beside the key in
// the memo; null when the memo has no place for one (a null name, or the
// memo switched off).
inline uint32_t HeapKeyNoted(const char* name, int32_t line, HeapNote** note) {
  if (name != nullptr) {
    if (MemoEntry* entry = MemoRecall(name, line)) {
      *note = &entry->note;
      return entry->key;
    }
  }
  return HeapKeyRemember(name, line, note);
}

// ---- Heaps (heap.cpp) --------------------------------------------------------
// Creates a heap at the head of the chain (its lock held): `reserve` bytes
// reserved, `commit` committed, commit step `commit`. Null on failure.
HEAPREC* CreateHeap(int32_t chain, uint32_t key, const char* name, int32_t line, uint32_t reserve,
                    uint32_t commit);
// Commits the heap's pages up to `end` bytes from its start in commit steps,
// never beyond the reservation. False when the system refuses.
bool CommitHeapTo(HEAPREC* heap, uint32_t end);
// The release sweep: clears the awaiting heap, then releases every heap with
// no block in use in each chain flagged as having one. Takes each flagged
// chain's lock in turn; call with no chain lock held.
void ReleaseSweep();
// The heap record of a block's signature.
MEM_UNWATCHED inline HEAPREC* HeapOfSignature(uint32_t signature) {
  return reinterpret_cast<HEAPREC*>(gArenaBase +
                                    (static_cast<uintptr_t>(signature & 0xFFFF) << 16));
}

// ---- Blocks (block_carve.cpp, free_list.cpp) -------------------------------------
// The carves' last step: a block of `size` bytes at `block`, `needed` of
// them its header and the caller's `bytes`, counted in use and given its
// header; the caller's bytes made addressable for the sanitizer.
MEM_UNWATCHED inline void* StampCarved(HEAPREC* heap, uint8_t* block, uint32_t size, uint32_t needed,
                                       uint32_t bytes, uint8_t callerBits) {
  ++heap->blocksInUse;
  BlockHeader* header = HeaderOf(block);
  header->size = static_cast<uint16_t>(size);
  header->slack = static_cast<uint8_t>(size - needed);
  header->flags = callerBits;
  header->signature = heap->signature;
  ShadowUnpoison(block + kBlockHeaderSize, bytes);
  return block + kBlockHeaderSize;
}
// Free-list links: the next free block's arena offset in the signature word.
MEM_UNWATCHED inline uint8_t* NextFree(uint8_t* block) {
  uint32_t link = HeaderOf(block)->signature;
  return link == 0 ? nullptr : ArenaAddress(link);
}
MEM_UNWATCHED inline void SetNextFree(uint8_t* block, uint8_t* next) {
  HeaderOf(block)->signature = next == nullptr ? 0 : ArenaOffset(next);
}
// Links `next` behind `previous`, or makes it the head when previous is null.
MEM_UNWATCHED inline void LinkBehind(HEAPREC* heap, uint8_t* previous, uint8_t* next) {
  if (previous == nullptr) {
    heap->freeList = next;
  } else {
    SetNextFree(previous, next);
  }
}
// Carves a block of `bytes` payload bytes from *heap (chain lock held), with
// the block flags `callerBits` (BLOCK_CALLER_*). A full heap makes a new one,
// which *heap then names. Returns the payload, or null when the system
// refused memory.
void* CarveBlock(HEAPREC** heap, uint32_t bytes, uint8_t callerBits);
// The common carve, inline: an ordinary block (no option on) at the top of a
// heap whose free list is empty, within the committed pages. What CarveBlock
// does in that case; null, with nothing changed, in every other case.
MEM_UNWATCHED inline void* CarveAtTop(HEAPREC* heap, uint32_t bytes, uint8_t callerBits) {
  if (heap->freeList != nullptr || (gDebugMemory | gProtectMemory) != 0 || bytes > kLargestHeapPayload)
    return nullptr;
  uint32_t needed = kBlockHeaderSize + bytes;
  uint32_t size = (needed + 7) & ~7u;
  uint8_t* block = heap->top;
  if (static_cast<uint32_t>(block - RegionOf(heap)) + size > heap->committed) return nullptr;
  heap->mergeBudget = kMergeBudget;
  heap->top = block + size;
  return StampCarved(heap, block, size, needed, bytes, callerBits);
}
// The next most common carve: an ordinary block (no option on) from the
// free index of a heap whose merge budget is left, so that its list needs
// no rebuild. What CarveBlock does when the index has a fit; null when it
// has none, or in every other case, with nothing changed but the merge
// budget refilled (as CarveBlock refills it too).
uint8_t* FreeIndexTakeBestFit(HEAPREC* heap, uint32_t* size);
MEM_UNWATCHED inline void* CarveFromIndex(HEAPREC* heap, uint32_t bytes, uint8_t callerBits) {
  if (heap->freeList == nullptr || heap->index == nullptr || heap->mergeBudget == 0 ||
      (gDebugMemory | gProtectMemory) != 0 || bytes > kLargestHeapPayload)
    return nullptr;
  uint32_t needed = kBlockHeaderSize + bytes;
  uint32_t size = (needed + 7) & ~7u;
  heap->mergeBudget = kMergeBudget;
  uint8_t* block = FreeIndexTakeBestFit(heap, &size);
  if (block == nullptr) return nullptr;
  return StampCarved(heap, block, size, needed, bytes, callerBits);
}
// The common release, inline: the top block of a heap whose free list is
// empty, with merge budget left and other blocks in use. It lowers the top,
// as ReleaseBlock does then; false, with nothing changed, in every other case.
MEM_UNWATCHED inline bool ReleaseAtTop(HEAPREC* heap, uint8_t* block) {
  BlockHeader* header = HeaderOf(block);
  if (heap->freeList != nullptr || heap->mergeBudget == 0 || heap->blocksInUse <= 1 ||
      block + header->size != heap->top)
    return false;
  --heap->blocksInUse;
  --heap->mergeBudget;
  header->slack = 0;
  header->flags = BLOCK_FREE;
  header->signature = 0;
  heap->top = block;
  return true;
}
// The next most common release, inline: into the free index of a heap
// whose merge budget is left and whose list is not empty, with other blocks
// in use. What ReleaseBlock does then; false, with nothing changed, in
// every other case.
void FreeIndexMergeRelease(HEAPREC* heap, uint8_t* block);
MEM_UNWATCHED inline bool ReleaseIntoIndex(HEAPREC* heap, uint8_t* block) {
  if (heap->index == nullptr || heap->freeList == nullptr || heap->mergeBudget == 0 || heap->blocksInUse <= 1)
    return false;
  BlockHeader* header = HeaderOf(block);
  --heap->blocksInUse;
  --heap->mergeBudget;
  header->slack = 0;
  header->flags = BLOCK_FREE;
  header->signature = 0;
  FreeIndexMergeRelease(heap, block);
  return true;
}
// Rebuilds the free list in address order from the block headers, merging
// neighbours.
void RebuildFreeList(HEAPREC* heap);
// The best-fitting free block of at least `size` bytes by walking the list,
// or null; *previous gets the list member in front of it (null at the head).
uint8_t* FindBestFit(HEAPREC* heap, uint32_t size, uint8_t** previous);
// Takes the best fit for a block of *size bytes out of the free list, which is
// not empty: a surplus of kSplitSurplus or more stays in the list as a free
// block in its place; a smaller one goes with the block, and *size becomes
// the block's whole size. Null, with nothing changed, when no free block is
// large enough.
uint8_t* TakeBestFit(HEAPREC* heap, uint32_t* size);
// Splits `have` bytes at `block`: the first `size` stay the block, and the
// rest becomes a free block (slack 0) with the block's link. Returns the rest.
MEM_UNWATCHED inline uint8_t* SplitRest(uint8_t* block, uint32_t size, uint32_t have) {
  uint8_t* rest = block + size;
  BlockHeader* restHeader = HeaderOf(rest);
  restHeader->size = static_cast<uint16_t>(have - size);
  restHeader->slack = 0;
  restHeader->flags = BLOCK_FREE;
  restHeader->signature = HeaderOf(block)->signature;
  return rest;
}
// Releases a block (an ordinary block or a stub) into its heap (chain lock
// held), merging with free neighbours while the merge budget lasts. An
// emptied heap is flagged for the release sweep.
void ReleaseBlock(HEAPREC* heap, uint8_t* block);

// ---- Free index (free_index.cpp) -------------------------------------------------
// An index of a heap's listed free blocks that answers the list's questions
// without walking it. Every change of list membership is mirrored in it while
// heap->index is set. Chain lock held for all of these.
constexpr uint32_t kBinCount = 0x10000 / 8;
// Whether new heaps get an index (tests compare results with and without).
extern bool gFreeIndexEnabled;
// The bytes of the index of a heap of `reserve` bytes; a zeroed region of
// that size given to FreeIndexInit holds an empty index.
uint32_t FreeIndexBytes(uint32_t reserve);
FreeIndex* FreeIndexInit(uint8_t* region, uint32_t reserve);
// The region that holds an index.
uint8_t* FreeIndexRegion(FreeIndex* index);
// Rebuilds the free list and the index where they are marked, giving what
// RebuildFreeList gives from the headers of all blocks.
void FreeIndexRebuild(HEAPREC* heap);
// Marks a block for the next rebuild: free but not listed, or listed with a
// listed upper neighbour that may merge with it.
void FreeIndexMark(HEAPREC* heap, uint8_t* block);
// A block joins the list; its header holds its size.
void FreeIndexAdd(HEAPREC* heap, uint8_t* block);
// ReleaseBlock's merge and insert for a block marked free, while the merge
// budget lasts and the list is not empty (declared above, beside
// ReleaseIntoIndex).
// TakeBestFit with the index (declared above, beside CarveFromIndex).

// ---- Large blocks (large_block.cpp) --------------------------------------------
// Places a large payload of `bytes` in a region of its own, referenced by
// `stub` (chain lock held). Returns the payload, or null when the system
// refused memory (the caller releases the stub).
void* PlaceLargePayload(uint8_t* stub, uint32_t bytes);
// Releases the region of a large payload.
void ReleaseLargePayload(void* payload);

// ---- Debug aids (debug_aids.cpp) ----------------------------------------------
constexpr uint8_t kFreshFill = 0xEE;
constexpr uint8_t kReleasedFill = 0xDD;
// The payload length of an ordinary block from its header.
MEM_UNWATCHED inline uint32_t PayloadLength(const BlockHeader* header) {
  uint32_t guard = (header->flags & BLOCK_GUARD) != 0 ? kGuardSize : 0;
  return header->size - kBlockHeaderSize - guard - header->slack;
}
void WriteGuardWord(uint8_t* block);
bool GuardWordIntact(const uint8_t* block);

// ---- Allocation (mem_alloc.cpp) ------------------------------------------------
// The second stage of VMemAlloc: carves the block from `heap` with the chain's
// lock held, releases the lock, runs the release sweep when another heap
// awaits it, and fills the block. Never returns null: a failure is fatal.
void* VMemHeapAlloc(int32_t chain, HEAPREC* heap, uint32_t flags, uint32_t bytes);
// The fatal report (code 8 when the system refused memory) with the name and
// line given; ends the process with exit code 1.
[[noreturn]] void MemFatal(uint32_t code, const char* name, int32_t line);
