// LUKS header ("luks"): LUKS1's header with its key slots, and LUKS2's binary header (the
// primary at the volume's start and the secondary after the primary's metadata). Integers are
// big endian.
#pragma once

#include "disk/structure/Structure.h"

namespace Structure {

extern const CModule kLuksModule;

} // namespace Structure
