// The intrusive doubly linked list.
//
// A list is a ring through its terminator link. Each link's `prevLink` points
// at the previous link (the terminator for the first node); each `next` names
// the next node itself, or, after the last node, the list's mark: the
// complement of the terminator's address. Node addresses are positive as
// pointer-sized signed values and marks negative, which tells them apart
// without an extra word per link.
#include "vapi.h"

namespace {
bool IsMark(const void* next) { return reinterpret_cast<intptr_t>(next) < 0; }

void* MarkOf(VLink* terminator) {
  return reinterpret_cast<void*>(~reinterpret_cast<uintptr_t>(terminator));
}

VLink* TerminatorOf(const void* mark) {
  return reinterpret_cast<VLink*>(~reinterpret_cast<uintptr_t>(mark));
}

VLink* LinkAt(void* node, intptr_t offset) {
  return reinterpret_cast<VLink*>(static_cast<char*>(node) + offset);
}

// The link that follows `link`: the terminator when `next` is a mark,
// otherwise the next node's link at `offset`.
VLink* FollowingLink(const VLink* link, intptr_t offset) {
  return IsMark(link->next) ? TerminatorOf(link->next) : LinkAt(link->next, offset);
}
}  // namespace

void VListInit(VList* list) {
  if (list == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  list->linkOffset = 0;
  list->terminator.prevLink = &list->terminator;
  list->terminator.next = MarkOf(&list->terminator);
}

void VLinkUnlink(VLink* link) {
  if (link == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (link->prevLink == nullptr) return;
  // The predecessor's `next` is this link's node, so the distance from it to
  // this link is the offset of the links in this list.
  intptr_t offset = reinterpret_cast<char*>(link) - static_cast<char*>(link->prevLink->next);
  VLink* following = FollowingLink(link, offset);
  following->prevLink = link->prevLink;
  link->prevLink->next = link->next;
  link->prevLink = nullptr;
  link->next = nullptr;
}

void VListLink(VList* list, void* node, uint32_t position, VLink* link) {
  if (list == nullptr || node == nullptr || list->linkOffset < 0) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  VLink* nodeLink = LinkAt(node, list->linkOffset);
  if (nodeLink->prevLink != nullptr) VLinkUnlink(nodeLink);
  VLink* anchor = link != nullptr ? link : &list->terminator;
  if (anchor->prevLink == nullptr) {
    // An anchor in no list has no neighbours to link between.
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (position == LINK_AFTER) {
    nodeLink->prevLink = anchor;
    nodeLink->next = anchor->next;
    FollowingLink(anchor, list->linkOffset)->prevLink = nodeLink;
    anchor->next = node;
  } else if (position == LINK_BEFORE) {
    VLink* previous = anchor->prevLink;
    nodeLink->prevLink = previous;
    nodeLink->next = previous->next;
    previous->next = node;
    anchor->prevLink = nodeLink;
  }
}

void VListUnlinkAll(VList* list) {
  if (list == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  while (list->terminator.next != nullptr && !IsMark(list->terminator.next))
    VLinkUnlink(LinkAt(list->terminator.next, list->linkOffset));
}
