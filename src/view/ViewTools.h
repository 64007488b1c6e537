// The tool actions of the sector view window (save, copy, print, find, record information)
// live in the layer above the view. That layer registers one factory per tool selector;
// each window makes the registered tools when it is built. A selector without a registered
// tool shows its bitmaps and help text and stays disabled.
#pragma once

#include <functional>
#include <memory>

class CGenericClass;
class QObject;
class CViewDisk;

// Makes the action of one tool selector of `view` and binds it to its selector
// (CGenericClass::CreateSelector). The window owns the action and deletes it before its
// dump, buffer and font. User-interface thread only.
using ViewToolFactory = std::function<std::unique_ptr<CGenericClass>(CViewDisk& view)>;
// Makes a companion of `view` that has no selector (the structure pane): the window owns it
// and deletes it with its tools, before its dump, buffer and font.
using ViewCompanionFactory = std::function<std::unique_ptr<QObject>(CViewDisk& view)>;

namespace ViewTools {

// Registers (or, with an empty factory, removes) the tool of the selector `controlId`; it
// applies to the windows built from then on.
void Register(int controlId, ViewToolFactory factory);
// The factory of `controlId`; null when none is registered.
const ViewToolFactory* Find(int controlId);

// Registers (or, empty, removes) the companion factory; each window built from then on makes
// its companion once its tools exist.
void RegisterCompanion(ViewCompanionFactory factory);
const ViewCompanionFactory* Companion();

}  // namespace ViewTools
