#include "tools/structure/StructureExplain.h"

#include "tools/ntfs/NtfsRecordStructure.h"

#include <vector>

namespace StructureExplain {

std::span<const Structure::CModule> Modules()
{
    static const std::vector<Structure::CModule> modules = [] {
        // The NTFS records first: their signatures are their own, and a record of a volume
        // lies where no disk structure does.
        std::vector<Structure::CModule> all{Structure::kNtfsFileModule, Structure::kNtfsIndexModule};
        const std::span<const Structure::CModule> disk = Structure::DiskModules();
        all.insert(all.end(), disk.begin(), disk.end());
        return all;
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
