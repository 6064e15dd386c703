/*
 * Checks a doubly linked list whose links sit inside the records themselves. Tests link and unlink
 * nodes, then compare the list with a string of names that Order builds by walking forward and
 * checking each back link. The two directions differ: next holds the address of a record, while
 * prevLink holds the address of a link. The terminator closes the ring, and linking a node that is
 * already in a list moves it.
 */
#include <gtest/gtest.h>

#include <string>

#include "vapi.h"

namespace {

struct Node {
  VLink link;  // first member, as in every record of the library
  char name;
};

// The end of a list is a next that is negative as a signed integer, not a null. This works as long
// as records have addresses with the top bit clear.
bool IsMark(const void* next) { return reinterpret_cast<intptr_t>(next) < 0; }

// The nodes' names from first to last, checking the back links on the way.
std::string Order(const VList& list) {
  std::string names;
  const VLink* previous = &list.terminator;
  for (void* next = list.terminator.next; !IsMark(next);) {
    // The cast needs no offset because next is the record's own address.
    const Node* node = static_cast<const Node*>(next);
    // The broken link is reported in the returned text, so the caller's comparison fails and shows
    // how far the walk got.
    if (node->link.prevLink != previous) return names + "<bad back link>";
    names += node->name;
    previous = &node->link;
    next = node->link.next;
  }
  // In an empty list the loop doesn't run and previous is still the terminator, which then has to
  // point back to itself.
  if (list.terminator.prevLink != previous) return names + "<bad last link>";
  return names;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VListInit(&list);
    VListInit(&other);
  }
  VList list;
  VList other;
  Node a{{nullptr, nullptr}, 'A'};
  Node b{{nullptr, nullptr}, 'B'};
  Node c{{nullptr, nullptr}, 'C'};
};

TEST_F(ListTest, NewListIsEmpty) {
  EXPECT_EQ(0, list.linkOffset);
  EXPECT_TRUE(IsMark(list.terminator.next));
  EXPECT_EQ(&list.terminator, list.terminator.prevLink);
  EXPECT_EQ("", Order(list));
}

TEST_F(ListTest, PositionCodesWithNoLink) {
  // With no link given, the position is relative to the terminator: after it is the front of the
  // list, before it is the back. A and then B put after it therefore read BA.
  VListLink(&list, &a, LINK_AFTER, nullptr);
  VListLink(&list, &b, LINK_AFTER, nullptr);
  EXPECT_EQ("BA", Order(list));

  VListLink(&other, &a, LINK_BEFORE, nullptr);  // moves A
  VListLink(&other, &b, LINK_BEFORE, nullptr);  // moves B
  EXPECT_EQ("AB", Order(other));
  EXPECT_EQ("", Order(list));
}

TEST_F(ListTest, PositionCodesWithALink) {
  VListLink(&list, &a, LINK_BEFORE, nullptr);
  VListLink(&list, &c, LINK_BEFORE, nullptr);
  VListLink(&list, &b, LINK_BEFORE, &c.link);
  EXPECT_EQ("ABC", Order(list));
  VListLink(&list, &a, LINK_AFTER, &c.link);  // moves A within the list
  EXPECT_EQ("BCA", Order(list));
}

TEST_F(ListTest, UnknownPositionLeavesTheNodeOut) {
  VListLink(&list, &a, LINK_BEFORE, nullptr);
  // The node is taken out of its list before the position is looked at, so a bad code still
  // removes it.
  VListLink(&list, &a, 7, nullptr);
  EXPECT_EQ("", Order(list));
  EXPECT_EQ(nullptr, a.link.prevLink);
}

TEST_F(ListTest, UnlinkClearsTheLink) {
  VListLink(&list, &a, LINK_BEFORE, nullptr);
  VListLink(&list, &b, LINK_BEFORE, nullptr);
  VListLink(&list, &c, LINK_BEFORE, nullptr);
  VLinkUnlink(&b.link);
  EXPECT_EQ("AC", Order(list));
  EXPECT_EQ(nullptr, b.link.prevLink);
  EXPECT_EQ(nullptr, b.link.next);
  VLinkUnlink(&c.link);  // the last node
  VLinkUnlink(&a.link);  // the only node
  EXPECT_EQ("", Order(list));
}

TEST_F(ListTest, UnlinkingALinkInNoListChangesNothing) {
  VListLink(&list, &a, LINK_BEFORE, nullptr);
  // Null pointers mark a link as being in no list, so unlinking it is harmless and can be
  // repeated.
  VLinkUnlink(&b.link);
  EXPECT_EQ(nullptr, b.link.prevLink);
  EXPECT_EQ(nullptr, b.link.next);
  EXPECT_EQ("A", Order(list));
}

TEST_F(ListTest, UnlinkAllEmptiesTheList) {
  VListLink(&list, &a, LINK_BEFORE, nullptr);
  VListLink(&list, &b, LINK_BEFORE, nullptr);
  VListLink(&list, &c, LINK_BEFORE, nullptr);
  VListUnlinkAll(&list);
  EXPECT_EQ("", Order(list));
  for (const Node* node : {&a, &b, &c}) {
    EXPECT_EQ(nullptr, node->link.prevLink);
    EXPECT_EQ(nullptr, node->link.next);
  }
}

TEST_F(ListTest, NodesWithTheirLinkAtAnOffset) {
  struct Inner {
    int before;
    VLink link;
    char name;
  };
  VList offsetList;
  VListInit(&offsetList);
  // The offset is set after VListInit, which leaves it 0, and before the first node is linked,
  // since the list needs it to find the link in a record.
  offsetList.linkOffset = offsetof(Inner, link);
  Inner x{0, {nullptr, nullptr}, 'X'}, y{0, {nullptr, nullptr}, 'Y'}, z{0, {nullptr, nullptr}, 'Z'};
  VListLink(&offsetList, &x, LINK_BEFORE, nullptr);
  VListLink(&offsetList, &y, LINK_BEFORE, nullptr);
  VListLink(&offsetList, &z, LINK_AFTER, &x.link);
  EXPECT_EQ(&z, x.link.next);
  EXPECT_EQ(&y, z.link.next);
  VLinkUnlink(&z.link);
  EXPECT_EQ(&y, x.link.next);
  EXPECT_EQ(&x.link, y.link.prevLink);
  VListUnlinkAll(&offsetList);
  EXPECT_EQ(&offsetList.terminator, offsetList.terminator.prevLink);
  EXPECT_EQ(nullptr, y.link.prevLink);
}

}  // namespace
