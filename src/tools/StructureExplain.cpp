/*
 * Runs the structure reader's Explain and Check with one fixed list of modules, the one Modules
 * returns.
 */
#include "tools/StructureExplain.h"

#include <vector>

namespace StructureExplain {

std::span<const Structure::CModule> Modules()
{
    // Built once, at the first call, and kept until the program ends, so the returned span stays
    // valid.
    static const std::vector<Structure::CModule> modules = [] {
        const std::span<const Structure::CModule> disk = Structure::DiskModules();
        return std::vector<Structure::CModule>(disk.begin(), disk.end());
    }();
    return modules;
}

std::optional<Structure::CDecoded> Explain(Structure::CStructureReader& reader, std::uint64_t sector)
{
    return Structure::Explain(reader, sector, Modules());
}

std::vector<Structure::CFinding> Check(Structure::CStructureReader& reader)
{
    return Structure::Check(reader, Modules());
}

}  // namespace StructureExplain
