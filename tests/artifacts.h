// Where a test keeps what it wants looked at afterwards (screenshots): a folder of the
// running test's own under the build tree, made on demand.
#pragma once

#include <string>

namespace support {

std::string ArtifactDir();

} // namespace support
