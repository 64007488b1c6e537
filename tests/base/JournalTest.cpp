// The event log on a real journal: a systemd-journald started by the test in a private
// mount namespace (journal-session.sh) receives the records of JournalProbe.cpp, and
// journalctl gives them back with their fields.
#include "support/Fixtures.h"
#include "support/LogSink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>


namespace {

// Runs the probe program inside a private journal session and checks the two records that come
// back. The session script gets an identifier and the probe's path, and the test learns the
// outcome from its exit status and combined output. A status other than 0 or kSkipped fails the
// test; on 0 the JSON lines are collected in order, the start record first and the sector write
// second.
const std::string kSession = SECTORIX_SOURCE_DIR "/tests/base/journal-session.sh";
const std::string kProbe = SECTORIX_BINARY_DIR "/tests/base/journal_probe";
constexpr int kSkipped = 77;

TEST(JournalTest, RecordsReachTheJournalWithTheirFields)
{
    if (!Fixtures::IsRoot())
        GTEST_SKIP() << "needs root: it starts a systemd-journald of its own";
    std::string output;
    const int status = Fixtures::RunCommand(
        Fixtures::Quote(kSession) + " sectorix-journal-test " + Fixtures::Quote(kProbe) + " 2>&1", &output);
    if (status == kSkipped)
        GTEST_SKIP() << "journald cannot run here: " << output;
    ASSERT_EQ(status, 0) << output;

    std::vector<QJsonObject> records;
    // The output also holds stderr, so only lines that open with a brace are taken as JSON. A
    // broken line gives an empty object, which then fails the field checks.
    for (const QByteArray& line : QByteArray::fromStdString(output).split('\n'))
        if (line.startsWith('{'))
            records.push_back(QJsonDocument::fromJson(line).object());
    // Has to end the test on a mismatch, since records 0 and 1 are indexed below.
    ASSERT_EQ(records.size(), 2u) << output;
    const QString name = QString::fromStdString(TestUserName());
    for (const QJsonObject& record : records) {
        // Sent through the journal's own protocol, not as syslog text.
        EXPECT_EQ(record.value("_TRANSPORT").toString(), "journal");
        EXPECT_EQ(record.value("PRIORITY").toString(), "4");
        EXPECT_EQ(record.value("SECTORIX_USER").toString(), name);
    }
    EXPECT_EQ(records[0].value("MESSAGE").toString(),
              "The application has been started (event 0x40000000, user " + name + ")");
    EXPECT_EQ(records[0].value("SECTORIX_EVENT_ID").toString(), "0x40000000");
    const QJsonObject& write = records[1];
    EXPECT_EQ(write.value("MESSAGE").toString(),
              "The application has modify the sector 63 contents on disk C (event 0x40000002, user " + name + ")");
    EXPECT_EQ(write.value("SECTORIX_DEVICE").toString(), "/dev/sdb1");
    // Sector 63 times 512 bytes a sector gives 32256.
    EXPECT_EQ(write.value("SECTORIX_OFFSET").toString(), "32256");
    EXPECT_EQ(write.value("SECTORIX_SECTOR").toString(), "63");
    EXPECT_EQ(write.value("SECTORIX_SECTOR_SIZE").toString(), "512");
    // Hashes of the probe's two blocks: 512 bytes of 0x00 before and 512 of 0xFF after.
    EXPECT_EQ(write.value("SECTORIX_SHA256_BEFORE").toString(),
              "076a27c79e5ace2a3d47f9dd2e83e4ff6ea8872b3c2218f66c92b89b55f36560");
    EXPECT_EQ(write.value("SECTORIX_SHA256_AFTER").toString(),
              "9f56cda75fefeab90f6fa5d5ddc9601544b121732c5ecccab32e631060453a5d");
}

}  // namespace
