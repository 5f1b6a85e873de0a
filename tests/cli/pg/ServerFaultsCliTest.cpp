// Commands on a server that fails under them: down, refusing the login, dropping the connection
// in the middle of a load, out of disk, cancelling a statement. Each command ends with our words
// and then the server's own, leaves the herd data as it was, and never shows a password.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

#include <cstdlib>

namespace {

using namespace Qt::StringLiterals;

constexpr auto kPassword = "Sekr3t-pw";

using bm::test::psql;
using bm::test::serverUri;

// The server's URI with these connection options (-c settings) and query items.
QString uriWith(const QString &options, const QList<std::pair<QString, QString>> &items = {})
{
    QUrl url(serverUri());
    QUrlQuery query(url);
    query.addQueryItem(u"options"_s, options);
    for (const auto &[key, value] : items) {
        query.removeQueryItem(key);
        query.addQueryItem(key, value);
    }
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

class ServerFaultsCli : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A load long enough to be interrupted: 200,000 test days.
        s_data = new QTemporaryDir();
        const auto r = bm::test::runProgram(QStringLiteral(BM_GEN_PATH),
                                            {u"--home"_s, bm::test::sourceDataDir(), u"--only"_s,
                                             u"104"_s, u"--test-days"_s, u"200000"_s,
                                             u"--out-stem"_s, s_data->path() + u"/td"_s});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_data;
        s_data = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(serverUri().isEmpty()) << "BM_TEST_POSTGRES names no server";
        m_schema = u"faults%1"_s.arg(QCoreApplication::applicationPid());
        ASSERT_EQ(psql(u"DROP SCHEMA IF EXISTS %1 CASCADE; CREATE SCHEMA %1"_s.arg(m_schema))
                          .exitCode,
                  0);
        for (const QStringList &step :
             {QStringList{u"init"_s},
              QStringList{u"load"_s, QStringLiteral(BM_SOURCE_DIR) + u"/samples/herd.DIF"_s}}) {
            const auto r = cli(uri(), step);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        m_before = stats();
        ASSERT_TRUE(m_before.contains(u"104 190"_s)) << m_before.toStdString();
    }

    void TearDown() override { psql(u"DROP SCHEMA IF EXISTS %1 CASCADE"_s.arg(m_schema)); }

    QString uri(const QString &more = {}) const
    {
        return uriWith(u"-csearch_path=%1 %2"_s.arg(m_schema, more).trimmed());
    }
    bm::test::ProcessResult cli(const QString &database, const QStringList &args) const
    {
        return bm::test::runProgram(
                QStringLiteral(BM_CLI_PATH),
                QStringList{u"--home"_s, m_home.path(), u"--quiet"_s, u"--database"_s, database}
                        + args);
    }
    QString stats() const { return cli(uri(), {u"stats"_s}).out; }
    QString bigFile() const { return s_data->path() + u"/td.104"_s; }

    static inline QTemporaryDir *s_data = nullptr;
    bm::test::TestHome m_home;
    QString m_schema;
    QString m_before;
};

// The command's data connection, the one copying rows into the tables of `schema` (other tests
// load into schemas of their own on the same server meanwhile).
QString copying(const QString &schema)
{
    return u"query LIKE 'COPY%' AND pid IN (SELECT l.pid FROM pg_locks l JOIN pg_class c ON c.oid "
           "= l.relation WHERE c.relnamespace = '%1'::regnamespace)"_s.arg(schema);
}
// The connection holding the bulk lock of `schema`, while the data connection copies rows.
QString lockHolder(const QString &schema)
{
    return u"pid IN (SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted AND objid "
           "= hashtext('%1')::oid) AND EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.state = "
           "'active' AND a.query LIKE 'COPY%' AND a.pid IN (SELECT l.pid FROM pg_locks l JOIN "
           "pg_class c ON c.oid = l.relation WHERE c.relnamespace = '%1'::regnamespace))"_s.arg(
                   schema);
}

// Runs the load of the large file and ends one of its connections (`victim`, a condition on
// the server's activity view) from a second one once the rows are on their way; returns what
// the load printed.
bm::test::ProcessResult loadAndDrop(const QStringList &args, const QString &victim)
{
    QProcess load;
    load.start(QStringLiteral(BM_CLI_PATH), args);
    EXPECT_TRUE(load.waitForStarted(10000));
    bool dropped = false;
    QElapsedTimer clock;
    clock.start();
    while (!dropped && load.state() == QProcess::Running && clock.elapsed() < 60000) {
        const auto r = psql(u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid "
                            "<> pg_backend_pid() AND backend_type = 'client backend' AND "_s
                            + victim);
        dropped = r.out.trimmed().startsWith(u't');
        if (!dropped)
            QThread::msleep(20);
    }
    EXPECT_TRUE(dropped) << "the load ended before its connection could be dropped";
    load.waitForFinished(60000);
    return {load.exitCode(), QString::fromUtf8(load.readAllStandardOutput()),
            QString::fromUtf8(load.readAllStandardError())};
}

TEST_F(ServerFaultsCli, eachFaultEndsTheCommandWithItsCauseAndLeavesTheDataAsItWas)
{
    ASSERT_EQ(
            psql(u"DROP ROLE IF EXISTS herdless; CREATE ROLE herdless NOLOGIN PASSWORD '%1'"_s.arg(
                         QString::fromLatin1(kPassword)))
                    .exitCode,
            0);
    const QString host = QUrlQuery(QUrl(serverUri())).queryItemValue(u"host"_s);
    struct Case
    {
        const char *name;
        std::function<bm::test::ProcessResult()> run;
        QStringList words; // ours, then the server's own
    };
    const Case cases[] = {
            {"serverDown",
             [&] {
                 return cli(uriWith(u"-csearch_path=%1"_s.arg(m_schema),
                                    {{u"host"_s, host + u"/nowhere"_s},
                                     {u"password"_s, QString::fromLatin1(kPassword)}}),
                            {u"stats"_s});
             },
             {u"Cannot connect to the herd database server: "_s, u"No such file or directory"_s}},
            {"loginRefused",
             [&] {
                 return cli(uriWith(u"-csearch_path=%1"_s.arg(m_schema),
                                    {{u"user"_s, u"herdless"_s},
                                     {u"password"_s, QString::fromLatin1(kPassword)}}),
                            {u"load"_s, bigFile()});
             },
             {u"Cannot connect to the herd database server: "_s,
              u"role \"herdless\" is not permitted to log in"_s}},
            {"connectionDroppedInALoad",
             [&] {
                 return loadAndDrop({u"--home"_s, m_home.path(), u"--quiet"_s, u"--database"_s,
                                     uri(), u"load"_s, bigFile()},
                                    copying(m_schema));
             },
             {u"The connection to the herd database server was lost ("_s,
              u"terminating connection due to administrator command"_s}},
            // Only the lock's own connection ends: the load goes on without the lock, and is
            // not committed.
            {"lockConnectionDroppedInALoad",
             [&] {
                 return loadAndDrop({u"--home"_s, m_home.path(), u"--quiet"_s, u"--database"_s,
                                     uri(), u"load"_s, bigFile()},
                                    lockHolder(m_schema));
             },
             {u"lock for this command was lost with its connection ("_s,
              u"terminating connection due to administrator command"_s}},
            {"statementCancelled",
             [&] {
                 return cli(uri(u"-cstatement_timeout=50"_s), {u"load"_s, bigFile()});
             },
             {u"The herd database server cancelled the statement ("_s,
              u"canceling statement due to statement timeout"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bm::test::ProcessResult r = c.run();
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        qsizetype at = 0;
        for (const QString &word : c.words) {
            at = r.err.indexOf(word, at);
            EXPECT_GE(at, 0) << word.toStdString() << " not in order in: " << r.err.toStdString();
        }
        EXPECT_FALSE(r.err.contains(QString::fromLatin1(kPassword))) << r.err.toStdString();
        // One line of plain words, without the client library's severity marks.
        EXPECT_FALSE(r.err.trimmed().contains(u'\n')) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(u"FATAL"_s)) << r.err.toStdString();
        EXPECT_EQ(stats(), m_before);
    }
    psql(u"DROP ROLE IF EXISTS herdless"_s);
}

TEST_F(ServerFaultsCli, aServerOutOfDiskEndsTheLoadAndKeepsTheData)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a small disk for the server needs a tmpfs mount (root)";
    // The herd tables in a tablespace on a disk of 20 MB; the server's own files stay where
    // they are, so the server goes on and only the load runs out of room.
    QTemporaryDir disk(QDir::tempPath() + u"/bm-small-XXXXXX"_s);
    ASSERT_TRUE(disk.isValid());
    const QString place = disk.path();
    ASSERT_EQ(bm::test::runProgram(u"mount"_s,
                                   {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=20m"_s, u"tmpfs"_s, place})
                      .exitCode,
              0);
    const QString space = u"small%1"_s.arg(QCoreApplication::applicationPid());
    const QString schema = m_schema + u"d"_s;
    bm::test::runProgram(u"chown"_s, {u"postgres:"_s, place});
    const auto made = psql(u"CREATE TABLESPACE %1 LOCATION '%2'"_s.arg(space, place));
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    psql(u"DROP SCHEMA IF EXISTS %1 CASCADE; CREATE SCHEMA %1"_s.arg(schema));
    const QString onDisk
            = uriWith(u"-csearch_path=%1 -cdefault_tablespace=%2"_s.arg(schema, space));
    EXPECT_EQ(cli(onDisk, {u"init"_s}).exitCode, 0);
    EXPECT_EQ(cli(onDisk, {u"load"_s, QStringLiteral(BM_SOURCE_DIR) + u"/samples/herd.DIF"_s})
                      .exitCode,
              0);
    const QString before = cli(onDisk, {u"stats"_s}).out;

    const bm::test::ProcessResult r = cli(onDisk, {u"load"_s, bigFile()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(u"Database or disk is full (could not extend file"_s))
            << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(u"No space left on device"_s)) << r.err.toStdString();
    EXPECT_EQ(cli(onDisk, {u"stats"_s}).out, before);
    EXPECT_TRUE(before.contains(u"104 190"_s)) << before.toStdString();

    psql(u"DROP SCHEMA IF EXISTS %1 CASCADE"_s.arg(schema));
    psql(u"DROP TABLESPACE IF EXISTS %1"_s.arg(space));
    bm::test::runProgram(u"umount"_s, {place});
}

} // namespace
