// The command-line forms of the write journal: `--history [DRIVE]` lists the journalled writes,
// `--undo ID [--yes]` puts back what a write replaced, through the same journalled write as the
// sector view's (so that undoing an undo is a redo). Both return the exit code: 0 done, 2 on an
// error or a refusal.
#pragma once

#include "platform/JournalledWrite.h"

#include <QString>
#include <string>
#include <vector>

int HistoryCommand(const std::vector<std::string>& arguments);
int UndoCommand(const std::vector<std::string>& arguments);

// Asks `question` on the terminal; only "y", "yes", "o" and "oui" (any case) say yes.
bool AskOnTerminal(const QString& question);

// One journalled write of the command-line forms: the drive opened for writing for it alone
// (through udisks2 where the rights are missing), and a write that reached the sector recorded
// in the system log too (a complaint when the system log does not take it).
CSectorWriteResult WriteJournalled(CUndoJournal& journal, const CSectorWriteRequest& request);
