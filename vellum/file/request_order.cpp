// The worker's order: a one-way sweep through the last archive read, by each
// request's estimated disk position, with close deadlines first.
//
// The sweep starts up to one sector behind where the worker last read, so a
// request for the sector just read, or one just before it, still counts as
// ahead. Everything further behind is put kBehindSweep (128 MiB) past the
// sweep's end, so once nothing is left ahead the sweep wraps back to the
// lowest position. Requests on other archives come after all of those; with
// no last archive (at start) every request has that distance and the newest
// ready one is taken.
#include "file/read_worker.h"

namespace {

bool IsEndMark(const void* next) { return reinterpret_cast<intptr_t>(next) < 0; }

// The queue's requests from the oldest on; `next` after the last is a mark
// (or null for a list emptied at exit).
const REQUEST* FirstRequest(const VList* queue) {
  void* next = queue->terminator.next;
  return next == nullptr || IsEndMark(next) ? nullptr : static_cast<const REQUEST*>(next);
}

const REQUEST* NextInQueue(const REQUEST* request) {
  void* next = request->link.next;
  return next == nullptr || IsEndMark(next) ? nullptr : static_cast<const REQUEST*>(next);
}

uint32_t Distance(const REQUEST* request, const ARCHIVEREC* lastArchive, uint32_t lastDiskPosition) {
  const ARCHIVEREC* archive = request->file->archive;
  if (archive != lastArchive) return kOtherArchive;
  const uint32_t sectorSize = archive->sectorSize;
  const uint32_t back = lastDiskPosition > sectorSize ? lastDiskPosition - sectorSize : 0;
  return request->diskPosition >= back ? request->diskPosition - back
                                       : request->diskPosition + kBehindSweep;
}

uint32_t TimeLeft(const REQUEST* request, uint32_t now) {
  // Tick counts wrap: a deadline at most 2^31 - 1 ms ahead lies ahead.
  return now - request->deadline >= 0x7FFFFFFFu ? request->deadline - now : 0;
}

}  // namespace

bool IsRequestReady(const VList* queue, const REQUEST* request) {
  if (request->afterId == 0) return true;
  for (const REQUEST* other = FirstRequest(queue); other != nullptr; other = NextInQueue(other)) {
    if (other->id == request->afterId) return false;
  }
  return true;
}

RequestChoice ChooseRequest(const VList* queue, const ARCHIVEREC* lastArchive,
                            uint32_t lastDiskPosition, uint32_t now) {
  RequestChoice choice = {nullptr, nullptr, kFarthest};
  uint32_t nearest = kFarthest;
  for (const REQUEST* request = FirstRequest(queue); request != nullptr;
       request = NextInQueue(request)) {
    if (!IsRequestReady(queue, request)) continue;
    // "Not greater": on a tie the later (newer) request wins.
    const uint32_t distance = Distance(request, lastArchive, lastDiskPosition);
    if (distance <= nearest) {
      nearest = distance;
      choice.nearest = const_cast<REQUEST*>(request);
    }
    const uint32_t timeLeft = TimeLeft(request, now);
    if (timeLeft <= choice.timeLeft) {
      choice.timeLeft = timeLeft;
      choice.urgent = const_cast<REQUEST*>(request);
    }
  }
  return choice;
}

REQUEST* NextRequest(const VList* queue, const ARCHIVEREC* lastArchive, uint32_t lastDiskPosition,
                     uint32_t now) {
  const RequestChoice choice = ChooseRequest(queue, lastArchive, lastDiskPosition, now);
  if (choice.urgent != nullptr && choice.timeLeft <= kUrgentWithin) return choice.urgent;
  return choice.nearest;
}
