// The command-line forms of the write journal: `--history [DRIVE]` lists the journalled writes,
// `--undo ID [--yes]` puts back what a write replaced, through the same journalled write as the
// sector view's (so that undoing an undo is a redo). Both return the exit code: 0 done, 2 on an
// error or a refusal.
#pragma once

#include <string>
#include <vector>

int HistoryCommand(const std::vector<std::string>& arguments);
int UndoCommand(const std::vector<std::string>& arguments);
