// The one entry to the structure decoder above the disk layer: the disk layer's modules and
// the tools' own (the NTFS records), composed in one table. The sector view's pane,
// `--explain`, `--check` and the fuzzer all go through it.
#pragma once

#include "disk/structure/Structure.h"

#include <optional>
#include <span>
#include <vector>

namespace StructureExplain {

// Every module, in the order they are asked.
std::span<const Structure::CModule> Modules();

// The structure at `sector` of the reader's drive; see Structure::Explain.
std::optional<Structure::CDecoded> Explain(Structure::CStructureReader& reader, std::uint64_t sector);

// Every finding of the reader's drive; see Structure::Check.
std::vector<Structure::CFinding> Check(Structure::CStructureReader& reader);

}  // namespace StructureExplain
