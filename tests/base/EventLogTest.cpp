// The event log writer against a real syslog datagram socket bound in a temporary
// directory: what arrives, with which priority and identity, and that a missing, slow or
// restarted log daemon never holds up or stops the program.
#include "base/EventLog.h"
#include "base/Resources.h"
#include "platform/UserName.h"
#include "support/AppTestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What a log daemon does with /dev/log: a bound datagram socket read one message at a time.
class LogReceiver
{
public:
    explicit LogReceiver(const std::string& path) : m_path(path) { Bind(); }
    ~LogReceiver() { Close(); }

    void Bind()
    {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ::unlink(m_path.c_str());
        m_bound = ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    void Close()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        ::unlink(m_path.c_str());
    }
    bool IsBound() const { return m_bound; }

    // The next datagram already queued; nothing when the queue is empty. Datagrams on a
    // local socket are queued by the time send returns, so no waiting is needed.
    std::optional<std::string> Next()
    {
        pollfd poll{m_socket, POLLIN, 0};
        if (::poll(&poll, 1, 0) != 1)
            return std::nullopt;
        char buffer[4096];
        const ssize_t size = ::recv(m_socket, buffer, sizeof(buffer), 0);
        if (size < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(size));
    }

private:
    std::string m_path;
    int m_socket = -1;
    bool m_bound = false;
};

std::string CurrentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : std::to_string(::geteuid());
}

// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT", as syslog(3) sends it.
void ExpectRecord(const std::optional<std::string>& datagram, int priority, const std::string& ident,
                  const std::string& text)
{
    ASSERT_TRUE(datagram.has_value()) << "no record arrived";
    const QRegularExpression format(QStringLiteral("^<(\\d+)>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                   "[ 123]\\d \\d\\d:\\d\\d:\\d\\d ([^\\[]+)\\[(\\d+)\\]: (.*)$"),
                                    QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = format.match(QString::fromStdString(*datagram));
    ASSERT_TRUE(match.hasMatch()) << *datagram;
    EXPECT_EQ(match.captured(1).toInt(), priority);
    EXPECT_EQ(match.captured(3).toStdString(), ident);
    EXPECT_EQ(match.captured(4).toLong(), static_cast<long>(::getpid()));
    EXPECT_EQ(match.captured(5).toUtf8().toStdString(), text);
}

class EventLogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { CResources::SetLanguage(Language::English); }

    std::string SocketPath() const { return (m_dir.path() + QStringLiteral("/log")).toStdString(); }

    QTemporaryDir m_dir;
};

TEST_F(EventLogTest, StartStopAndSectorWriteRecords)
{
    LogReceiver receiver(SocketPath());
    ASSERT_TRUE(receiver.IsBound());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    const std::string user = CurrentUser();

    EXPECT_TRUE(log.Report(CEventLog::kStarted, CEventLog::Warning));
    ExpectRecord(receiver.Next(), 12, "sectorix",
                 "The application has been started (event 0x40000000, user " + user + ")");
    EXPECT_TRUE(log.Report(CEventLog::kStopped, CEventLog::Warning));
    ExpectRecord(receiver.Next(), 12, "sectorix",
                 "The application has been stopped (event 0x40000001, user " + user + ")");
    EXPECT_TRUE(log.Report(CEventLog::kSectorWritten, CEventLog::Warning, {QStringLiteral("63"), QStringLiteral("C")}));
    ExpectRecord(receiver.Next(), 12, "sectorix",
                 "The application has modify the sector 63 contents on disk C (event 0x40000002, user " + user + ")");
    EXPECT_EQ(receiver.Next(), std::nullopt);
}

TEST_F(EventLogTest, RecordsAreInTheSessionLanguage)
{
    CResources::SetLanguage(Language::French);
    LogReceiver receiver(SocketPath());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    const std::string user = CurrentUser();

    log.Report(CEventLog::kStarted, CEventLog::Warning);
    ExpectRecord(receiver.Next(), 12, "sectorix",
                 "L'application a \xc3\xa9t\xc3\xa9 lanc\xc3\xa9" "e (event 0x40000000, user " + user + ")");
    log.Report(CEventLog::kSectorWritten, CEventLog::Warning, {QStringLiteral("1234567"), QStringLiteral("Z")});
    ExpectRecord(receiver.Next(), 12, "sectorix",
                 "L'application a modifi\xc3\xa9 le contenu du secteur 1234567 du disque Z (event 0x40000002, user "
                     + user + ")");
}

TEST_F(EventLogTest, EventTypeGivesThePriorityOfUserFacility)
{
    struct Case
    {
        int type;
        int priority;
    };
    const Case cases[] = {{CEventLog::Error, 8 + 3}, {CEventLog::Warning, 8 + 4}, {CEventLog::Information, 8 + 6}};
    LogReceiver receiver(SocketPath());
    CEventLog log(QStringLiteral("other-name"), CEventLog::kAllTypes, SocketPath());
    for (const Case& c : cases) {
        log.Report(CEventLog::kStarted, c.type);
        ExpectRecord(receiver.Next(), c.priority, "other-name",
                     "The application has been started (event 0x40000000, user " + CurrentUser() + ")");
    }
}

TEST_F(EventLogTest, MissingInsertionStringsAndUnknownEvents)
{
    const QString user = QStringLiteral("someone");
    EXPECT_EQ(CEventLog::EventText(CEventLog::kSectorWritten, {QStringLiteral("5")}, user),
              QStringLiteral("The application has modify the sector 5 contents on disk  (event 0x40000002, user someone)"));
    // An insertion string is inserted as it stands, even when it looks like a marker.
    EXPECT_EQ(CEventLog::EventText(CEventLog::kSectorWritten, {QStringLiteral("%2"), QStringLiteral("100%")}, user),
              QStringLiteral("The application has modify the sector %2 contents on disk 100% (event 0x40000002, user someone)"));
    EXPECT_EQ(CEventLog::EventText(0x40000009, {}, user), QStringLiteral(" (event 0x40000009, user someone)"));
}

TEST_F(EventLogTest, NoDaemonLosesTheRecordButNotTheProgram)
{
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    EXPECT_TRUE(log.Report(CEventLog::kStarted, CEventLog::Warning));

    // A daemon that starts later gets the next records.
    LogReceiver receiver(SocketPath());
    EXPECT_TRUE(log.Report(CEventLog::kStopped, CEventLog::Warning));
    ExpectRecord(receiver.Next(), 12, "sectorix",
                 "The application has been stopped (event 0x40000001, user " + CurrentUser() + ")");
}

TEST_F(EventLogTest, RestartedDaemonIsFoundAgain)
{
    auto receiver = std::make_unique<LogReceiver>(SocketPath());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    log.Report(CEventLog::kStarted, CEventLog::Warning);
    ASSERT_TRUE(receiver->Next().has_value());

    receiver.reset();
    EXPECT_TRUE(log.Report(CEventLog::kStarted, CEventLog::Warning));  // nobody listens
    receiver = std::make_unique<LogReceiver>(SocketPath());
    EXPECT_TRUE(log.Report(CEventLog::kStopped, CEventLog::Warning));
    ExpectRecord(receiver->Next(), 12, "sectorix",
                 "The application has been stopped (event 0x40000001, user " + CurrentUser() + ")");
}

TEST_F(EventLogTest, FullQueueDropsRecordsWithoutBlocking)
{
    // The receiver never reads: its queue fills up after a few hundred records. A writer
    // that blocked would hang here.
    LogReceiver receiver(SocketPath());
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, SocketPath());
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(log.Report(CEventLog::kSectorWritten, CEventLog::Warning, {QString::number(i), QStringLiteral("C")}));
    ExpectRecord(receiver.Next(), 12, "sectorix",
                 "The application has modify the sector 0 contents on disk C (event 0x40000002, user " + CurrentUser() + ")");
}

TEST_F(EventLogTest, SocketPathTooLongForTheAddressIsNotAnError)
{
    CEventLog log(QStringLiteral("sectorix"), CEventLog::kAllTypes, std::string(200, 'x'));
    EXPECT_TRUE(log.Report(CEventLog::kStarted, CEventLog::Warning));
}

TEST(UserName, LoginAndComputerName)
{
    EXPECT_EQ(UserName::LoginName(), CurrentUser());
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    const std::string computer = UserName::ComputerName();
    EXPECT_LE(computer.size(), 15u);
    EXPECT_EQ(computer, std::string(host).substr(0, 15));
}

}  // namespace
