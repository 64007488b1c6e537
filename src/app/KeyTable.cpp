/*
 * Finds a key table by name; the table is static, so callers share one object and must not delete
 * the pointer.
 */
#include "app/KeyTable.h"

#include "app/MainCommands.h"

const CKeyTable* CKeyTable::Load(const QString& name)
{
    static const CKeyTable kMain({
        {Qt::Key_F1, ID_MAIN_HELP},
        {Qt::Key_F5, ID_MAIN_REFRESH},
        {Qt::Key_F6, ID_MAIN_PRINT_REPORT},
        {Qt::Key_F7, ID_MAIN_SCREEN_REPORT},
    });
    if (name.compare(QLatin1String("Main"), Qt::CaseInsensitive) == 0)
        return &kMain;
    return nullptr;
}
