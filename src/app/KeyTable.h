// Key tables: which keys of a window give which command. The main window has the table
// "Main"; its keys act only while that window (or one of its controls) has the keyboard.
#pragma once

#include <QString>
#include <Qt>
#include <vector>

struct CKeyTableEntry
{
    Qt::Key key;
    unsigned command;
};

class CKeyTable
{
public:
    // The table `name` (matched without regard to case); null when there is none.
    static const CKeyTable* Load(const QString& name);

    const std::vector<CKeyTableEntry>& Entries() const { return m_entries; }

private:
    explicit CKeyTable(std::vector<CKeyTableEntry> entries) : m_entries(std::move(entries)) {}

    std::vector<CKeyTableEntry> m_entries;
};
