// The tool actions of the sector view window (save, copy, print, find, record information)
// live in the layer above the view. That layer registers one factory per tool selector;
// each window makes the registered tools when it is built. A selector without a registered
// tool shows its bitmaps and help text and stays disabled.
#pragma once

#include <functional>
#include <map>
#include <memory>

class CGenericClass;
class CViewDisk;

// Makes the action of one tool selector of `view` and binds it to its selector
// (CGenericClass::CreateSelector). The window owns the action and deletes it before its
// dump, buffer and font. User-interface thread only.
using ViewToolFactory = std::function<std::unique_ptr<CGenericClass>(CViewDisk& view)>;

namespace ViewTools {

// Registers (or, with an empty factory, removes) the tool of the selector `controlId`; it
// applies to the windows built from then on.
void Register(int controlId, ViewToolFactory factory);
// The factory of `controlId`; null when none is registered.
const ViewToolFactory* Find(int controlId);

// Registers (or, with an empty factory, removes) a companion of the window: an action without
// a selector of the template (a status line, a key), made after the selectors' tools and
// owned like them. `id` names it for CViewDisk::ToolAction.
void RegisterCompanion(int id, ViewToolFactory factory);
// The companions' factories, by id.
const std::map<int, ViewToolFactory>& Companions();

}  // namespace ViewTools
