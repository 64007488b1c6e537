// Linux swap header ("swap"): the first page of a swap volume, with its signature at the
// page's end.
#pragma once

#include "disk/structure/Structure.h"

namespace Structure {

extern const CModule kSwapModule;

} // namespace Structure
