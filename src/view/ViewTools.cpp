#include "view/ViewTools.h"

#include <map>

namespace {

std::map<int, ViewToolFactory>& Factories()
{
    static std::map<int, ViewToolFactory> factories;
    return factories;
}

std::map<int, ViewToolFactory>& CompanionFactories()
{
    static std::map<int, ViewToolFactory> factories;
    return factories;
}

}  // namespace

namespace ViewTools {

void RegisterCompanion(int id, ViewToolFactory factory)
{
    if (factory)
        CompanionFactories()[id] = std::move(factory);
    else
        CompanionFactories().erase(id);
}

const std::map<int, ViewToolFactory>& Companions()
{
    return CompanionFactories();
}

void Register(int controlId, ViewToolFactory factory)
{
    if (factory)
        Factories()[controlId] = std::move(factory);
    else
        Factories().erase(controlId);
}

const ViewToolFactory* Find(int controlId)
{
    const auto found = Factories().find(controlId);
    return found == Factories().end() ? nullptr : &found->second;
}

}  // namespace ViewTools
