// The event log writer against a log socket of the test's own: what arrives, with which
// fields, and that a missing, slow or restarted receiver never holds up or stops the program.
#include "base/EventLog.h"
#include "base/Resources.h"
#include "platform/UserName.h"
#include "support/AppTestSupport.h"
#include "support/LogSink.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// Expects exactly one record and compares its fields. The ASSERT leaves only this helper, so the
// calling test goes on after a wrong count.
void ExpectRecord(const std::vector<CLogRecord>& records, const std::string& priority, const std::string& ident,
                  const std::string& eventId, const std::string& message)
{
    ASSERT_EQ(records.size(), 1u);
    // Refers into the caller's list, which lives until the call is over even when it is the
    // temporary result of Take().
    const CLogRecord& record = records.front();
    EXPECT_EQ(record.Message(), message) << record;
    EXPECT_EQ(record.Field("PRIORITY"), priority) << record;
    EXPECT_EQ(record.Field("SYSLOG_IDENTIFIER"), ident) << record;
    // Facility 1 is syslog's "user-level messages"; it is the same whatever the event or its type.
    EXPECT_EQ(record.Field("SYSLOG_FACILITY"), "1") << record;
    EXPECT_EQ(record.Field("SECTORIX_EVENT_ID"), eventId) << record;
    EXPECT_EQ(record.Field("SECTORIX_USER"), TestUserName()) << record;
}

// Both ends, the test's receiver and the log under test, meet at one socket path in a directory of
// the test's own, so the machine's real log gets nothing from these tests.
class EventLogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The language is shared by the whole process. Setting it back here, which happens even after
    // a failed test, keeps the French test from changing the texts the others expect.
    void TearDown() override { CResources::SetLanguage(Language::English); }

    // Gives only a name; no socket exists there until a test makes a CLogSink, which the test
    // without a receiver makes use of.
    std::string SocketPath() const { return (m_dir.path() + QStringLiteral("/log")).toStdString(); }

    QTemporaryDir m_dir;
};

TEST_F(EventLogTest, StartStopAndSectorWriteRecords)
{
    CLogSink sink(SocketPath());
    // Without a bound socket each later check would fail for a reason that has nothing to do with
    // the log.
    ASSERT_TRUE(sink.IsBound());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    const std::string user = TestUserName();

    EXPECT_TRUE(log.Report(CEventLog::kStarted, CEventLog::Warning));
    ExpectRecord(sink.Take(), "4", "sectorix", "0x40000000",
                 "The application has been started (event 0x40000000, user " + user + ")");
    EXPECT_TRUE(log.Report(CEventLog::kStopped, CEventLog::Warning));
    ExpectRecord(sink.Take(), "4", "sectorix", "0x40000001",
                 "The application has been stopped (event 0x40000001, user " + user + ")");
    // The strings go into the text in their order: the first is the sector, the second the drive.
    EXPECT_TRUE(log.Report(CEventLog::kSectorWritten, CEventLog::Warning, {QStringLiteral("63"), QStringLiteral("C")}));
    ExpectRecord(sink.Take(), "4", "sectorix", "0x40000002",
                 "The application has modify the sector 63 contents on disk C (event 0x40000002, user " + user + ")");
    // The records before were taken one by one, so anything left here would be a record nobody
    // asked for.
    EXPECT_TRUE(sink.Take().empty());
}

TEST_F(EventLogTest, RecordsAreInTheSessionLanguage)
{
    // Set before the first report; the part in brackets with the event and user stays English in
    // the texts expected below.
    CResources::SetLanguage(Language::French);
    CLogSink sink(SocketPath());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    const std::string user = TestUserName();

    log.Report(CEventLog::kStarted, CEventLog::Warning);
    // The bytes C3 A9 are "é" in UTF-8. The literal is broken before the last "e" because that
    // letter is a hex digit and would be read as part of the escape.
    ExpectRecord(sink.Take(), "4", "sectorix", "0x40000000",
                 "L'application a \xc3\xa9t\xc3\xa9 lanc\xc3\xa9" "e (event 0x40000000, user " + user + ")");
    // The number arrives as it was given, without separators between its thousands.
    log.Report(CEventLog::kSectorWritten, CEventLog::Warning, {QStringLiteral("1234567"), QStringLiteral("Z")});
    ExpectRecord(sink.Take(), "4", "sectorix", "0x40000002",
                 "L'application a modifi\xc3\xa9 le contenu du secteur 1234567 du disque Z (event 0x40000002, user "
                     + user + ")");
}

TEST_F(EventLogTest, EventTypeGivesThePriority)
{
    struct Case
    {
        int type;
        const char* priority;
    };
    // These are syslog's severities: 3 error, 4 warning, 6 informational.
    const Case cases[] = {{CEventLog::Error, "3"}, {CEventLog::Warning, "4"}, {CEventLog::Information, "6"}};
    CLogSink sink(SocketPath());
    // Another name than in the other tests shows that the identifier comes from the constructor
    // and is not fixed.
    CEventLog log(QStringLiteral("other-name"), CEventLog::kAllTypes, SocketPath());
    for (const Case& c : cases) {
        // The event stays the same while the type changes, so the priority can come only from the
        // type.
        log.Report(CEventLog::kStarted, c.type);
        ExpectRecord(sink.Take(), c.priority, "other-name", "0x40000000",
                     "The application has been started (event 0x40000000, user " + TestUserName() + ")");
    }
}

TEST_F(EventLogTest, SectorWriteNamesTheDeviceTheOffsetAndBothHashes)
{
    // SHA-256 of 512 zero bytes and of 512 bytes 0xFF (sha256sum).
    const std::string zerosHash = "076a27c79e5ace2a3d47f9dd2e83e4ff6ea8872b3c2218f66c92b89b55f36560";
    const std::string onesHash = "9f56cda75fefeab90f6fa5d5ddc9601544b121732c5ecccab32e631060453a5d";
    const std::vector<std::uint8_t> zeros(512, 0x00);
    const std::vector<std::uint8_t> ones(512, 0xFF);
    // One write to report, with the two field values that depend on the drive's place in its
    // device and on what was read before.
    struct Case
    {
        CDriveSource source;
        std::uint64_t sector;
        // Empty when there are no old contents to hash.
        std::vector<std::uint8_t> before;
        std::string offset;
        std::string beforeHash;
    };
    // The offset is the source's start plus sector * 512: 63 * 512 = 32256 on the partition's own
    // device, and 1048576 + 32256 = 1080832 in the image. The last case is the highest sector
    // whose bytes all have 64-bit offsets, 36028797018963967; its offset would come out wrong in
    // signed or 32-bit arithmetic.
    const Case cases[] = {
        {{"/dev/sdb1", 0, 0}, 63, zeros, "32256", zerosHash},
        // A partition inside an image: the offset is the byte of the file.
        {{"/home/user/disk.img", 1048576, 8388608}, 63, zeros, "1080832", zerosHash},
        // The sector could not be read before the write.
        {{"/dev/sdb", 0, 0}, 18446744073709551615ull / 512, {}, "18446744073709551104", ""},
    };
    CLogSink sink(SocketPath());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    for (const Case& c : cases) {
        EXPECT_TRUE(log.ReportSectorWrite(QStringLiteral("D"), c.source, c.sector, c.before, ones));
        const std::vector<CLogRecord> records = sink.Take();
        ASSERT_EQ(records.size(), 1u);
        const CLogRecord& record = records.front();
        // The text counts the sector from the start of the drive, while SECTORIX_OFFSET counts
        // from the start of the device or file.
        EXPECT_EQ(record.Message(), "The application has modify the sector " + std::to_string(c.sector)
                                        + " contents on disk D (event 0x40000002, user " + TestUserName() + ")");
        EXPECT_EQ(record.Field("PRIORITY"), "4");
        EXPECT_EQ(record.Field("SECTORIX_EVENT_ID"), "0x40000002");
        EXPECT_EQ(record.Field("SECTORIX_DRIVE"), "D");
        EXPECT_EQ(record.Field("SECTORIX_DEVICE"), c.source.path);
        EXPECT_EQ(record.Field("SECTORIX_OFFSET"), c.offset);
        EXPECT_EQ(record.Field("SECTORIX_SECTOR"), std::to_string(c.sector));
        // The third case has no old contents, so the size cannot be taken from them.
        EXPECT_EQ(record.Field("SECTORIX_SECTOR_SIZE"), "512");
        // The field has to be present even when its value is empty, as in the third case.
        EXPECT_TRUE(record.Has("SECTORIX_SHA256_BEFORE"));
        EXPECT_EQ(record.Field("SECTORIX_SHA256_BEFORE"), c.beforeHash);
        EXPECT_EQ(record.Field("SECTORIX_SHA256_AFTER"), onesHash);
    }
}

TEST_F(EventLogTest, MissingInsertionStringsAndUnknownEvents)
{
    // The user is handed in, so the expected texts do not depend on who runs the test, and no
    // socket is needed.
    const QString user = QStringLiteral("someone");
    // The second string is missing and leaves nothing in its place, hence the two spaces before
    // the bracket.
    EXPECT_EQ(CEventLog::EventText(CEventLog::kSectorWritten, {QStringLiteral("5")}, user),
              QStringLiteral("The application has modify the sector 5 contents on disk  (event 0x40000002, user someone)"));
    // An insertion string is inserted as it stands, even when it looks like a marker.
    EXPECT_EQ(CEventLog::EventText(CEventLog::kSectorWritten, {QStringLiteral("%2"), QStringLiteral("100%")}, user),
              QStringLiteral("The application has modify the sector %2 contents on disk 100% (event 0x40000002, user someone)"));
    // An event without a text still gives the part with its number and user, beginning with the
    // space that would follow the text.
    EXPECT_EQ(CEventLog::EventText(0x40000009, {}, user), QStringLiteral(" (event 0x40000009, user someone)"));
}

TEST_F(EventLogTest, NoReceiverLosesTheRecordButNotTheProgram)
{
    // One log object serves the whole test: it is made while nobody listens and has to find both
    // later receivers by itself.
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    // Nobody took it, and the writer says so.
    EXPECT_FALSE(log.Report(CEventLog::kStarted, CEventLog::Warning));

    // A receiver that starts later gets the next records; one that restarts is found again.
    for (int run = 0; run < 2; ++run) {
        // Goes away at the end of each round, so the second round binds a new socket at the same
        // path.
        CLogSink sink(SocketPath());
        EXPECT_TRUE(log.Report(CEventLog::kStopped, CEventLog::Warning));
        ExpectRecord(sink.Take(), "4", "sectorix", "0x40000001",
                     "The application has been stopped (event 0x40000001, user " + TestUserName() + ")");
    }
}

TEST_F(EventLogTest, FullQueueDropsRecordsWithoutBlocking)
{
    // The receiver never reads: its queue fills up after a few hundred records. A writer
    // that blocked would hang here.
    CLogSink sink(SocketPath());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    // Report's answer counts as 1 when the record was taken and 0 when it was not.
    std::size_t taken = 0;
    for (int i = 0; i < 5000; ++i)
        taken += log.Report(CEventLog::kSectorWritten, CEventLog::Warning, {QString::number(i), QStringLiteral("C")});
    // Read only after the last report; emptying the queue in between would make room and might let
    // every record through.
    const std::vector<CLogRecord> records = sink.Take();
    ASSERT_FALSE(records.empty());
    // Were all 5000 to fit, nothing would have been dropped and the test would show nothing.
    EXPECT_LT(records.size(), 5000u);
    // Each record dropped is told as not taken.
    EXPECT_EQ(taken, records.size());
    // A full queue turns away the new records and keeps the old ones, so the first is still there.
    EXPECT_EQ(records.front().Message(),
              "The application has modify the sector 0 contents on disk C (event 0x40000002, user " + TestUserName() + ")");
}

TEST_F(EventLogTest, SocketPathTooLongForTheAddressIsNotAnError)
{
    // A Unix socket address on Linux has room for 108 bytes of path, so 200 cannot fit. Making the
    // log must not fail either; the report says that nobody took the record.
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, std::string(200, 'x'));
    EXPECT_FALSE(log.Report(CEventLog::kStarted, CEventLog::Warning));
}

TEST(SyslogRecord, NativeProtocolAndSyslogLine)
{
    // A plain value, an empty one and one with a line break, which needs the protocol's other
    // form.
    const std::vector<CSyslog::Field> fields{{"A", "x"}, {"EMPTY", ""}, {"LINES", "1\n2"}};
    using namespace std::string_literals;
    // A value with a line break is written as the name, a line break, its length as 8
    // little-endian bytes (3 for "1\n2"), the value and a line break. The s suffix keeps the zero
    // bytes, at which a plain C string would end, and the literal is split so that the "1" does
    // not become part of the last octal escape.
    EXPECT_EQ(CSyslog::NativeRecord(fields), "A=x\nEMPTY=\nLINES\n\x03\0\0\0\0\0\0\0" "1\n2\n"s);
    // The test's own reader takes back what the writer sent.
    const std::optional<CLogRecord> record = ParseNativeRecord(CSyslog::NativeRecord(fields));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Field("LINES"), "1\n2");
    EXPECT_EQ(record->Field("EMPTY"), "");
    // For a plain syslog receiver the fields follow the text as NAME=value, one space before each.
    EXPECT_EQ(CSyslog::SyslogLine("Text", {{"SECTORIX_DEVICE", "/dev/sdb1"}, {"SECTORIX_SECTOR", "63"}}),
              "Text SECTORIX_DEVICE=/dev/sdb1 SECTORIX_SECTOR=63");
}

TEST(UserName, LoginAndComputerName)
{
    EXPECT_EQ(UserName::LoginName(), TestUserName());
    // Filled with zeros and passed with one byte less than its size, so the name ends in a zero
    // even if it had to be cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    const std::string computer = UserName::ComputerName();
    EXPECT_LE(computer.size(), 15u);
    // The name is cut to its first 15 characters, not refused: one of 20 loses its last 5, a
    // shorter one stays whole.
    EXPECT_EQ(computer, std::string(host).substr(0, 15));
}

}  // namespace
