// Symbolic links natively: symlink(2) and unlink(2).
#include <unistd.h>

#include "test_support.h"

namespace vtest {

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool RemoveSymbolicLink(const std::string& link) { return unlink(link.c_str()) == 0; }

}  // namespace vtest
