// The read worker's order as a function: tables of queues (archive, disk
// position, deadline, id, predecessor) against the worker's last archive and
// position and the time, with the request it takes; whole sweeps taken one
// request after another; and the queueing of requests: their fields, their
// ids that never are 0, a null buffer.
#include <gtest/gtest.h>

#include <vector>

#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {

// A deadline of now + kFar lies as far ahead as a signed 32-bit difference can reach, so such a
// request stays out of the urgent range, while one at t - 5 counts as overdue.
constexpr uint32_t kFar = 0x7FFFFFFFu;  // a reader's time-out
constexpr int kNone = -1;

// Requests of fake archives: each archive has only a sector size, each file
// only its archive; nothing is read.
class QueueModel {
 public:
  // Both vectors get their full size here and are never resized, because each file points into
  // archives_ and each request will point into files_; a reallocation would leave those pointers
  // dangling.
  explicit QueueModel(const std::vector<uint32_t>& sectorSizes)
      : archives_(sectorSizes.size()), files_(sectorSizes.size()) {
    VListInit(&queue_);
    for (size_t i = 0; i < sectorSizes.size(); ++i) {
      archives_[i].sectorSize = sectorSizes[i];
      files_[i].archive = &archives_[i];
    }
  }

  // The archive is an index into the sector sizes given to the constructor. An afterId of 0 means
  // no predecessor; any other value holds the request back for as long as a request with that id
  // is still queued.
  struct Queued {
    int archive;
    uint32_t diskPosition;
    uint32_t deadline;
    uint32_t id;
    uint32_t afterId;
  };

  // Call it once per model: the list links lie inside the elements of requests_, so the vector
  // takes its full size before the first link, and a second call would overwrite requests the
  // queue still points to. The order given is the order of age, which decides ties.
  void Fill(const std::vector<Queued>& queued) {
    requests_.assign(queued.size(), REQUEST{});
    for (size_t i = 0; i < queued.size(); ++i) {
      REQUEST& r = requests_[i];
      r.file = &files_[static_cast<size_t>(queued[i].archive)];
      r.diskPosition = queued[i].diskPosition;
      r.deadline = queued[i].deadline;
      r.id = queued[i].id;
      r.afterId = queued[i].afterId;
      VListLink(&queue_, &r, LINK_BEFORE, nullptr);  // oldest first
    }
  }

  const VList* queue() const { return &queue_; }
  const ARCHIVEREC* Archive(int index) const {
    // A null archive stands for a worker that has read nothing yet.
    return index == kNone ? nullptr : &archives_[static_cast<size_t>(index)];
  }
  // The subtraction is valid only because every queued request is an element of requests_; the
  // result is the request's place in the case's table.
  int IndexOf(const REQUEST* request) const {
    if (request == nullptr) return kNone;
    return static_cast<int>(request - requests_.data());
  }
  REQUEST* Request(int index) { return &requests_[static_cast<size_t>(index)]; }

  // Takes requests as the worker does, from `lastArchive` and `lastPosition`,
  // until none is ready: the indices in the order taken.
  std::vector<int> Sweep(int lastArchive, uint32_t lastPosition, uint32_t now) {
    std::vector<int> order;
    const ARCHIVEREC* archive = Archive(lastArchive);
    // Each request taken becomes the starting point of the next choice. From 3000 the sweep takes
    // 4000; seen from there 2000 and 100 both lie behind, so the lowest, 100, comes next and then
    // 2000.
    while (REQUEST* next = NextRequest(&queue_, archive, lastPosition, now)) {
      order.push_back(IndexOf(next));
      archive = next->file->archive;
      lastPosition = next->diskPosition;
      // NextRequest leaves its choice in the queue, so it has to be unlinked here for the loop to
      // end. Its absence is also what makes a request naming its id as predecessor ready.
      VLinkUnlink(&next->link);
    }
    return order;
  }

 private:
  VList queue_;
  std::vector<ARCHIVEREC> archives_;
  std::vector<FILEREC> files_;
  std::vector<REQUEST> requests_;
};

// nearest and urgent are judged separately, among ready requests only; taken is the urgent one
// when at most 1000 ms are left and the nearest one otherwise. With 1000 left the urgent request
// wins, with 1001 the nearest.
struct ChoiceCase {
  const char* label;
  std::vector<QueueModel::Queued> queue;
  int lastArchive;  // kNone: nothing read yet
  uint32_t lastPosition;
  uint32_t now;
  int nearest;      // indices into the queue, or kNone
  int urgent;
  uint32_t timeLeft;
  int taken;        // what NextRequest gives
};

TEST(RequestOrder, ChoicesForATableOfQueues) {
  const uint32_t t = 50000;  // "now" of most cases
  // Distances run forward from one sector before the last position and wrap below it. After 3000
  // with 512-byte sectors the start is 2488: 2488 is at distance 0, 4000 at 1512, and 2487 is
  // almost a full 32-bit range away. Time left is a wrapping difference too: from 0xFFFFFF00 to
  // 0x100 is 0x200, or 512 ms, which is urgent.
  const ChoiceCase cases[] = {
      {"after 3000 with 512-byte sectors, 4000 is nearest; the other two lie behind",
       {{0, 2000, t + kFar, 1, 0}, {0, 4000, t + kFar, 2, 0}, {0, 100, t + kFar, 3, 0}},
       0, 3000, t, 1, 2, kFar, 1},
      {"one sector behind the last position still counts as ahead",
       {{0, 4000, t + kFar, 1, 0}, {0, 2488, t + kFar, 2, 0}, {0, 2487, t + kFar, 3, 0}},
       0, 3000, t, 1, 2, kFar, 1},
      {"a last position within the first sector sweeps from 0",
       {{0, 300, t + kFar, 1, 0}, {0, 0, t + kFar, 2, 0}},
       0, 400, t, 1, 1, kFar, 1},
      {"due within 1000 ms beats a nearer request",
       {{0, 3100, t + kFar, 1, 0}, {0, 90000, t + 1000, 2, 0}},
       0, 3000, t, 0, 1, 1000, 1},
      {"overdue beats a nearer request, with no time left",
       {{0, 3100, t + kFar, 1, 0}, {0, 90000, t - 5, 2, 0}},
       0, 3000, t, 0, 1, 0, 1},
      {"a deadline 1001 ms away goes by distance",
       {{0, 3100, t + kFar, 1, 0}, {0, 90000, t + 1001, 2, 0}},
       0, 3000, t, 0, 1, 1001, 0},
      {"a deadline beyond the tick count's wrap lies ahead",
       {{0, 3100, 0xFFFFFF00u + kFar, 1, 0}, {0, 90000, 0x100, 2, 0}},
       0, 3000, 0xFFFFFF00u, 0, 1, 0x200, 1},
      {"equal distances and equal times go to the newer request",
       {{0, 5000, t + 9000, 1, 0}, {0, 5000, t + 9000, 2, 0}, {0, 7000, t + 9000, 3, 0}},
       0, 3000, t, 1, 2, 9000, 1},
      {"another archive only when none of the last one is ready",
       {{1, 3000, t + kFar, 1, 0}, {0, 100, t + kFar, 2, 0}},
       0, 3000, t, 1, 1, kFar, 1},
      {"another archive once the last one's request waits for its predecessor",
       {{1, 9000, t + kFar, 4, 0}, {0, 3000, t + kFar, 5, 4}},
       0, 3000, t, 0, 0, kFar, 0},
      {"far behind on the last archive still beats another archive",
       {{1, 0, t + kFar, 1, 0}, {0, 0, t + kFar, 2, 0}},
       0, 0x70000000u, t, 1, 1, kFar, 1},
      {"nothing read yet: every request is as far, the newest ready one is taken",
       {{0, 100, t + kFar, 1, 0}, {1, 50, t + kFar, 2, 0}, {0, 10, t + kFar, 3, 0}},
       kNone, 0, t, 2, 2, kFar, 2},
      {"of a chain only the first link is ready",
       {{0, 100, t + kFar, 7, 0}, {0, 200, t + kFar, 8, 7}, {0, 300, t + kFar, 9, 8}},
       kNone, 0, t, 0, 0, kFar, 0},
      {"a link whose predecessor left the queue is ready",
       {{0, 200, t + kFar, 8, 7}, {0, 300, t + kFar, 9, 8}},
       0, 150, t, 0, 0, kFar, 0},
      {"an urgent request that is not ready waits",
       {{0, 90000, t + kFar, 1, 0}, {0, 3100, t - 50, 2, 1}},
       0, 3000, t, 0, 0, kFar, 0},
      {"the sector back is the last archive's own: 4096 bytes for archive 1",
       {{1, 1000, t + kFar, 1, 0}, {1, 999, t + kFar, 2, 0}},
       1, 5096, t, 0, 1, kFar, 0},
      {"an empty queue gives nothing",
       {},
       0, 3000, t, kNone, kNone, 0xFFFFFFFFu, kNone},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Archive 0 has 512-byte sectors and archive 1 has 4096-byte ones, so a case shows whose
    // sector size was used: 5096 - 4096 makes 1000 the start on archive 1, and 999 lies behind it.
    QueueModel model({512, 4096});
    model.Fill(c.queue);
    const RequestChoice choice = ChooseRequest(model.queue(), model.Archive(c.lastArchive), c.lastPosition, c.now);
    EXPECT_EQ(c.nearest, model.IndexOf(choice.nearest));
    EXPECT_EQ(c.urgent, model.IndexOf(choice.urgent));
    EXPECT_EQ(c.timeLeft, choice.timeLeft);
    // This sees the same queue as the call above, since choosing unlinks nothing.
    EXPECT_EQ(c.taken, model.IndexOf(NextRequest(model.queue(), model.Archive(c.lastArchive), c.lastPosition, c.now)));
  }
}

struct SweepCase {
  const char* label;
  std::vector<QueueModel::Queued> queue;
  int lastArchive;
  uint32_t lastPosition;
  std::vector<int> order;
};

// Every deadline is kFar away, so position and predecessors alone decide. In the last case 1000
// goes first and frees 3000, but 2000 is nearer and goes next; then 3000 precedes 4000, giving 0,
// 2, 1, 3.
TEST(RequestOrder, SweepsTakenOneRequestAfterAnother) {
  const uint32_t t = 1000;
  const SweepCase cases[] = {
      {"2000, 4000 and 100 after 3000: 4000, then the lowest behind, then 2000",
       {{0, 2000, t + kFar, 1, 0}, {0, 4000, t + kFar, 2, 0}, {0, 100, t + kFar, 3, 0}},
       0, 3000, {1, 2, 0}},
      {"forward through the archive, then wrapped to the lowest, then the other archive",
       {{1, 10, t + kFar, 1, 0}, {0, 9000, t + kFar, 2, 0}, {0, 500, t + kFar, 3, 0},
        {0, 6000, t + kFar, 4, 0}, {0, 2000, t + kFar, 5, 0}},
       0, 5000, {3, 1, 2, 4, 0}},
      {"a chain is served in its order wherever its links lie",
       {{0, 9000, t + kFar, 1, 0}, {0, 100, t + kFar, 2, 1}, {0, 5000, t + kFar, 3, 2}},
       0, 4000, {0, 1, 2}},
      {"two chains interleave by position once their first links are taken",
       {{0, 1000, t + kFar, 1, 0}, {0, 3000, t + kFar, 2, 1},
        {0, 2000, t + kFar, 3, 0}, {0, 4000, t + kFar, 4, 3}},
       0, 0, {0, 2, 1, 3}},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.label);
    QueueModel model({512, 4096});
    model.Fill(c.queue);
    EXPECT_EQ(c.order, model.Sweep(c.lastArchive, c.lastPosition, t));
  }
}

// Requests queued on a fake file under gArchiveLock, which is held until they
// are destroyed again, so that no worker could take them.
class QueuedRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock belongs to the thread and may be entered again by it, so calls made by the test can
    // take it while other threads wait until TearDown.
    EnterCriticalSection(&gArchiveLock);
    block_.offset = 0x10000;
    file_.block = &block_;
    // The fixture's own reference; each queued request adds one, and TearDown checks that all of
    // those were given back.
    file_.refCount = 1;
  }
  void TearDown() override {
    // The requests must go before the lock is released: they refer to file_ and buffer_, which end
    // with the fixture, and a worker could otherwise take one.
    for (REQUEST* request : made_) DestroyAndFreeRequest(request);
    EXPECT_EQ(1, file_.refCount);
    LeaveCriticalSection(&gArchiveLock);
  }
  REQUEST* Queue(uint32_t position, uint32_t timeout, uint32_t afterId, uint32_t* id = nullptr) {
    REQUEST* request = QueueRequest(&file_, position, buffer_, 64, timeout, afterId, nullptr, FALSE,
                                    FALSE, id);
    // Only requests that were really made are recorded, so TearDown never gets a null one.
    if (request != nullptr) made_.push_back(request);
    return request;
  }
  vformat::BlockEntry block_{};
  FILEREC file_{};
  uint8_t buffer_[64];
  std::vector<REQUEST*> made_;
};

TEST_F(QueuedRequests, ARequestHoldsItsFieldsAReferenceAndItsPlaceAtTheTail) {
  const uint32_t before = GetTickCount();
  REQUEST* first = Queue(1001, 250, 0);
  uint32_t id = 0;
  REQUEST* second = Queue(6000, kFar, 0, &id);
  const uint32_t after = GetTickCount();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(0x10000u + 500u, first->diskPosition);  // the position halved, rounded down
  EXPECT_EQ(0x10000u + 3000u, second->diskPosition);
  // The deadline is a tick count read between before and after, plus 250, so these two bounds
  // enclose it without knowing the exact tick. Unsigned differences keep them right across a wrap
  // of the count.
  EXPECT_GE(first->deadline - before, 250u);
  EXPECT_LE(first->deadline - after, 250u);
  EXPECT_EQ(buffer_, first->buffer);
  EXPECT_EQ(64u, first->length);
  // One reference of the fixture and one for each of the two requests.
  EXPECT_EQ(3, file_.refCount);
  EXPECT_EQ(second->id, id);
  EXPECT_EQ(first->id + 1, second->id);
  // Oldest first, newest last.
  EXPECT_EQ(static_cast<void*>(first), gRequestQueue.terminator.next);
  // The terminator's next names the request itself, but its prevLink names the link inside the
  // last request, hence the different forms of the two checks. Both hold only if the queue was
  // empty before.
  EXPECT_EQ(&second->link, gRequestQueue.terminator.prevLink);
}

TEST_F(QueuedRequests, IdsWrapFrom0xFFFFFFFFTo1) {
  // The next id is one higher, 0xFFFFFFFF; the one after would be 0, which as an afterId means no
  // predecessor, so it is passed over for 1.
  SetLastRequestId(0xFFFFFFFEu);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    uint32_t id = 0;
    ASSERT_NE(nullptr, Queue(0, kFar, 0, &id));
    ids.push_back(id);
  }
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFFu, 1u, 2u}), ids);
}

TEST_F(QueuedRequests, ANullBufferFailsWith87AndQueuesNothing) {
  void* tail = gRequestQueue.terminator.prevLink;
  SetLastError(0);
  // Called directly because the Queue helper always passes buffer_. The unchanged tail and
  // reference count show that the failure leaves nothing behind to undo.
  EXPECT_EQ(nullptr, QueueRequest(&file_, 0, nullptr, 64, kFar, 0, nullptr, FALSE, FALSE, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(tail, gRequestQueue.terminator.prevLink);
  EXPECT_EQ(1, file_.refCount);
}

}  // namespace
