// Bundling: a runner executable with an archive appended, the form in which
// a patch ships. The runner finds the archive by the header search, which
// looks at each multiple of 512 bytes; a signature stays valid, since its
// digest counts from the archive's first byte.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vwriter {

// Builds the patch into `out`: the runner's bytes, zero bytes up to the next
// multiple of 512 (none when it ends on one), then the archive. False with a
// one-line reason when `archive` is not one whole archive from its first
// byte on, when the runner already carries an archive (the header search
// finds one in it), or when the search would take some of the runner's own
// bytes for the archive's header in the patch.
bool BundleRunner(const std::vector<uint8_t>& runner, const std::vector<uint8_t>& archive,
                  std::vector<uint8_t>& out, std::string& error);

}  // namespace vwriter
