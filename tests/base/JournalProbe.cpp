// Writes a start record and a sector-write record to the system log, as the program does:
// the journal test runs it beside a journald of its own.
#include "base/EventLog.h"

#include <QCoreApplication>

#include <cstdint>
#include <vector>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    CEventLog log(QStringLiteral("sectorix-journal-test"), CEventLog::kAllTypes);
    log.Report(CEventLog::kStarted, CEventLog::Warning);
    const std::vector<std::uint8_t> before(512, 0x00);
    const std::vector<std::uint8_t> after(512, 0xFF);
    log.ReportSectorWrite(QStringLiteral("C"), CDriveSource{"/dev/sdb1", 0, 0}, 63, before, after);
    return 0;
}
