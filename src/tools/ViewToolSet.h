// The tools of the sector view window, registered with the view (ViewTools) once at start.
#pragma once

// Registers every tool of this layer for its selector of the sector view window. Calling it
// again changes nothing.
void RegisterViewTools();
