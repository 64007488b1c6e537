/*
 * Keeps the view's tool factories by control id, plus a single companion factory, in
 * function-local statics that are built on first use and shared by all windows.
 */
#include "view/ViewTools.h"

#include <map>

namespace {

std::map<int, ViewToolFactory>& Factories()
{
    static std::map<int, ViewToolFactory> factories;
    return factories;
}

ViewCompanionFactory& CompanionFactory()
{
    static ViewCompanionFactory factory;
    return factory;
}

}  // namespace

namespace ViewTools {

void Register(int controlId, ViewToolFactory factory)
{
    if (factory)
        Factories()[controlId] = std::move(factory);
    else
        Factories().erase(controlId);
}

// The pointer survives registration of other ids, since map nodes do not move, but not removal of
// this one.
const ViewToolFactory* Find(int controlId)
{
    const auto found = Factories().find(controlId);
    return found == Factories().end() ? nullptr : &found->second;
}

void RegisterCompanion(ViewCompanionFactory factory)
{
    CompanionFactory() = std::move(factory);
}

const ViewCompanionFactory* Companion()
{
    return CompanionFactory() ? &CompanionFactory() : nullptr;
}

}  // namespace ViewTools
