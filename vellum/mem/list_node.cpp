// New list nodes: zero-filled records tagged with their type's name.
#include "mem/mem.h"

void* VListNewNode(VList* list, uint32_t position, uint32_t extraBytes, uint32_t flags,
                   uint32_t nodeSize, const char* typeName) {
  // The node must hold its link; the total must not wrap (VMemAlloc itself
  // ends the process for sizes of 2^31 and more).
  if (list == nullptr || typeName == nullptr || typeName[0] == '\0' || list->linkOffset < 0 ||
      nodeSize < static_cast<uint32_t>(list->linkOffset) + sizeof(VLink) ||
      extraBytes > UINT32_MAX - nodeSize) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* node = VMemAlloc(nodeSize + extraBytes, typeName, VERR_LINE_OBJECT, flags | VMEM_ZERO);
  VLink* link = reinterpret_cast<VLink*>(static_cast<char*>(node) + list->linkOffset);
  link->prevLink = nullptr;
  link->next = nullptr;
  if (position != 0) VListLink(list, node, position, nullptr);
  return node;
}
