// The same commands on a fresh SQLite program folder and a fresh schema of the test server give
// the same output and the same files, byte for byte.
#include "RecordTypes.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

using bm::test::psql;
using bm::test::serverUri;

bm::test::ProcessResult cli(const QStringList &args)
{
    return bm::test::runProgram(QStringLiteral(BM_CLI_PATH), args);
}

QString withSchema(const QString &schema)
{
    return bm::test::schemaUri(schema);
}

std::atomic<int> g_schemas{0};

// One place to run the commands: a program folder, and on the server a schema of its own that
// is dropped at the end.
class Place
{
public:
    explicit Place(bool server)
    {
        m_home = m_dir.path() + u"/home/"_s;
        if (server) {
            m_schema = u"cli%1_%2"_s.arg(QCoreApplication::applicationPid()).arg(++g_schemas);
            const auto r = psql(u"CREATE SCHEMA %1"_s.arg(m_schema));
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
    }
    ~Place()
    {
        if (!m_schema.isEmpty())
            psql(u"DROP SCHEMA %1 CASCADE"_s.arg(m_schema));
    }
    bm::test::ProcessResult run(QStringList args) const { return cli(arguments(args)); }
    // The command line of a command here; on the server as `user` when one is named, from the
    // program folder `home` (another person's) when one is named.
    QStringList arguments(const QStringList &args, const QString &user = QString(),
                          const QString &home = QString()) const
    {
        QStringList all{u"--home"_s, home.isEmpty() ? m_home : home};
        if (!m_schema.isEmpty()) {
            QString uri = withSchema(m_schema);
            if (!user.isEmpty())
                uri.replace(u"user=postgres"_s, u"user="_s + user);
            all << u"--database"_s << uri;
        }
        return all + args;
    }
    const QString &schema() const { return m_schema; }
    const QString &home() const { return m_home; }
    QString out(const QString &name) const { return m_dir.path() + u"/out/"_s + name; }
    QString outFolder() const { return m_dir.path() + u"/out"_s; }

private:
    QTemporaryDir m_dir;
    QString m_home;
    QString m_schema;
};

// Every file of a folder by its name, with its bytes.
QMap<QString, QByteArray> filesOf(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        files.insert(it.fileName(), f.readAll());
    }
    return files;
}

} // namespace

TEST(BothEngines, theSameCommandsGiveTheSameOutputAndFiles)
{
    ASSERT_FALSE(serverUri().isEmpty()) << "BM_TEST_POSTGRES names no server";
    const Place lite(false);
    const Place server(true);
    const QString samples = QStringLiteral(BM_SOURCE_DIR) + u"/samples/"_s;
    QDir().mkpath(lite.outFolder());
    QDir().mkpath(server.outFolder());

    // What each step prints (standard output and errors) and its exit status.
    const QList<QStringList> steps = {
            {u"init"_s},
            {u"load"_s, samples + u"herd.DIF"_s},
            {u"stats"_s},
            {u"import"_s, samples + u"herd.104"_s},
            {u"stats"_s},
            {u"list"_s, u"104"_s, u"Milk"_s, u"gt"_s, u"30"_s, u"--sort"_s, u"Milk"_s},
            {u"list"_s, u"102"_s, u"--sort"_s, u"RegisteredName"_s, u"--desc"_s},
            {u"list"_s, u"103"_s, u"CalvingDate"_s, u"between"_s, u"2010-01-01"_s, u"2012-12-31"_s},
            {u"--yes"_s, u"clean"_s, u"102"_s},
            {u"--yes"_s, u"trim"_s, u"remove"_s, u"104"_s, u"Milk"_s, u"lt"_s, u"5"_s},
            {u"--yes"_s, u"herdcode"_s, u"NEWHC"_s},
            {u"--yes"_s, u"merge"_s, samples + u"herd.102"_s},
            {u"yields"_s},
            {u"yields"_s, u"--tolerance"_s, u"3"_s, u"--flagged"_s},
            {u"check"_s},
            {u"stats"_s},
    };
    for (const QStringList &step : steps) {
        const auto a = lite.run(step);
        const auto b = server.run(step);
        const std::string what = step.join(u' ').toStdString();
        EXPECT_EQ(a.exitCode, 0) << what << ": " << a.err.toStdString();
        EXPECT_EQ(b.exitCode, a.exitCode) << what << ": " << b.err.toStdString();
        if (step.first() != u"init"_s) {
            EXPECT_EQ(b.out.toStdString(), a.out.toStdString()) << what;
            EXPECT_EQ(b.err.toStdString(), a.err.toStdString()) << what;
        }
    }
    // Every table listed whole, and saved as DIF and as CSV.
    for (const QString &code : {u"101"_s, u"102"_s, u"103"_s, u"104"_s, u"105"_s, u"106"_s,
                                u"107"_s, u"108"_s, u"112"_s, u"114"_s, u"202"_s, u"211"_s}) {
        const auto a = lite.run({u"list"_s, code});
        const auto b = server.run({u"list"_s, code});
        EXPECT_EQ(b.out.toStdString(), a.out.toStdString()) << "list " << code.toStdString();
    }
    for (const QString &format : {u"--dif"_s, u"--csv"_s}) {
        const QString name = u"set"_s + format.mid(2);
        ASSERT_EQ(lite.run({u"save"_s, format, lite.out(name)}).exitCode, 0);
        const auto b = server.run({u"save"_s, format, server.out(name)});
        ASSERT_EQ(b.exitCode, 0) << b.err.toStdString();
    }
    const auto liteFiles = filesOf(lite.outFolder());
    const auto serverFiles = filesOf(server.outFolder());
    EXPECT_EQ(serverFiles.keys(), liteFiles.keys());
    EXPECT_GE(liteFiles.size(), 24);
    for (auto it = liteFiles.cbegin(); it != liteFiles.cend(); ++it)
        EXPECT_TRUE(serverFiles.value(it.key()) == it.value()) << it.key().toStdString();
}

TEST(BothEngines, compactOnAServerRefreshesThePlannersStatistics)
{
    const Place server(true);
    ASSERT_EQ(server.run({u"init"_s}).exitCode, 0);
    const auto r = server.run({u"compact"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(u"refreshed the planner's statistics"_s)) << r.out.toStdString();
}

// Every table saved as CSV, the lines of each sorted: the herd data, whatever order a table's
// rows have on the server (rows put back by an undo take the places the server offers).
QString dataOf(const Place &place)
{
    QTemporaryDir dir;
    const auto saved = place.run({u"save"_s, u"--csv"_s, dir.path() + u"/set"_s});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    QString all;
    for (const QByteArray &bytes : filesOf(dir.path())) {
        QStringList lines = QString::fromUtf8(bytes).split(u'\n');
        lines.sort();
        all += lines.join(u'\n');
    }
    return all;
}

// Undo and redo of each bulk command, the same on both engines: the data goes back to what it
// was before the command and forward again, and a change made after a command refuses its undo.
TEST(BothEngines, undoAndRedoPutBackTheSameData)
{
    const Place lite(false);
    const Place server(true);
    const QString samples = QStringLiteral(BM_SOURCE_DIR) + u"/samples/"_s;
    for (const Place *place : {&lite, &server}) {
        ASSERT_EQ(place->run({u"init"_s}).exitCode, 0);
        ASSERT_EQ(place->run({u"load"_s, samples + u"herd.DIF"_s}).exitCode, 0);
    }
    // A merge file that gives one cow another national ID.
    QTemporaryDir files;
    const QString merge = files.path() + u"/merge.102"_s;
    {
        QFile in(samples + u"herd.102"_s), out(merge);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().replace("HOLAUSF000041000001", "HOLAUSF000041000099"));
    }
    // Each of them changes the data of the sample set.
    const QList<QStringList> commands = {
            {u"trim"_s, u"remove"_s, u"102"_s, u"CowID"_s, u"eq"_s, u"0301"_s},
            {u"clean"_s, u"102"_s},
            {u"trim"_s, u"keep"_s, u"104"_s, u"Milk"_s, u"gt"_s, u"20"_s},
            {u"merge"_s, merge},
            {u"herdcode"_s, u"NEWHC"_s},
            {u"load"_s, samples + u"herd.DIF"_s},
    };
    for (const QStringList &command : commands) {
        const std::string what = command.join(u' ').toStdString();
        QString before[2], after[2], outputs[2][2];
        for (int i = 0; i < 2; ++i) {
            const Place &place = i == 0 ? lite : server;
            before[i] = dataOf(place);
            const auto ran = place.run(QStringList{u"--yes"_s} + command);
            ASSERT_EQ(ran.exitCode, 0) << what << ": " << ran.err.toStdString();
            after[i] = dataOf(place);
            EXPECT_NE(after[i], before[i]) << what;
            for (int step = 0; step < 2; ++step) {
                const auto undone = place.run({u"--yes"_s, u"undo"_s});
                EXPECT_EQ(undone.exitCode, 0) << what << ": " << undone.err.toStdString();
                outputs[i][step] = undone.out;
                EXPECT_EQ(dataOf(place), step == 0 ? before[i] : after[i]) << what;
            }
        }
        EXPECT_EQ(after[1], after[0]) << what;
        EXPECT_TRUE(outputs[0][0].startsWith(u"Undone: "_s)) << outputs[0][0].toStdString();
        EXPECT_TRUE(outputs[0][1].startsWith(u"Redone: "_s)) << outputs[0][1].toStdString();
        EXPECT_EQ(outputs[1][0], outputs[0][0]) << what;
        EXPECT_EQ(outputs[1][1], outputs[0][1]) << what;
    }
    // An import after a bulk command: its undo would lose the imported rows, and is refused.
    for (const Place *place : {&lite, &server}) {
        ASSERT_EQ(place->run({u"--yes"_s, u"herdcode"_s, u"OTHER"_s}).exitCode, 0);
        ASSERT_EQ(place->run({u"import"_s, samples + u"herd.104"_s}).exitCode, 0);
        const QString imported = dataOf(*place);
        const auto refused = place->run({u"--yes"_s, u"undo"_s});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.err.contains(u"Cannot undo \"Change Herdcode\": the herd data has "
                                         "changed since (1 change"_s))
                << refused.err.toStdString();
        EXPECT_EQ(dataOf(*place), imported);
    }
}

// Makes the login `role` where it is missing and grants it `grants` (%1 names the schema);
// true when the grants were taken.
bool grantLogin(const QString &role, const QString &grants, const QString &schema)
{
    psql(u"DO $$ BEGIN CREATE ROLE %1 LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$"_s
                 .arg(role));
    return psql(QString(grants).replace(u"%ROLE"_s, role).arg(schema)).exitCode == 0;
}

// Waits up to 10 s for the bulk lock of `schema` to be free (a killed command's lock goes with
// its connection once the server sees it end); false when it stays.
bool bulkLockGoes(const QString &schema)
{
    QElapsedTimer waited;
    waited.start();
    while (psql(u"SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                "objid = hashtext('%1')::oid"_s.arg(schema))
                   .out.trimmed()
           != u"0"_s) {
        if (waited.elapsed() > 10000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// One bulk command at a time per herd database, whoever runs it; reading goes on meanwhile.
TEST(ServerDatabase, aSecondBulkCommandIsRefusedWhileReadingGoesOn)
{
    const Place server(true);
    const QString samples = QStringLiteral(BM_SOURCE_DIR) + u"/samples/"_s;
    ASSERT_EQ(server.run({u"init"_s}).exitCode, 0);
    ASSERT_EQ(server.run({u"load"_s, samples + u"herd.DIF"_s}).exitCode, 0);
    const QString before = server.run({u"list"_s, u"104"_s}).out;

    // A load that waits for its file (a pipe nobody writes yet) holds the lock meanwhile.
    QTemporaryDir pipes;
    const QString fifo = pipes.path() + u"/herd.104"_s;
    ASSERT_EQ(bm::test::runProgram(u"mkfifo"_s, {fifo}).exitCode, 0);
    QProcess load;
    load.start(QStringLiteral(BM_CLI_PATH), server.arguments({u"load"_s, fifo}));
    ASSERT_TRUE(load.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (psql(u"SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                "objid = hashtext('%1')::oid"_s.arg(server.schema()))
                   .out.trimmed()
           == u"0"_s) {
        ASSERT_LT(waited.elapsed(), 10000) << "the load never took the lock";
        QThread::msleep(50);
    }

    // Someone else, from a program folder of their own.
    QTemporaryDir other;
    const auto refused
            = cli(server.arguments({u"--yes"_s, u"clean"_s, u"102"_s}, QString(), other.path()));
    EXPECT_EQ(refused.exitCode, 1);
    const QString expected
            = u"The herd data is being changed by postgres on %1 (load, started "_s.arg(
                    QSysInfo::machineHostName());
    EXPECT_TRUE(refused.err.contains(expected)) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"). Try again when it has finished."_s))
            << refused.err.toStdString();
    // Reading is never held up, and sees the data as it was.
    QElapsedTimer listed;
    listed.start();
    const auto list = cli(server.arguments({u"list"_s, u"104"_s}, QString(), other.path()));
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out, before);
    EXPECT_LT(listed.elapsed(), 5000);
    // So is a file check of checks alone; one with a fix changes data and is refused.
    QFile script(other.path() + u"/FileCheck.SQL"_s);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("/! Herds !/ SELECT \"HerdCode\" FROM \"101\"\n");
    script.close();
    const auto checked = cli(server.arguments({u"check"_s}, QString(), other.path()));
    EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    EXPECT_TRUE(checked.out.contains(u"Herds"_s)) << checked.out.toStdString();
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("UPDATE \"101\" SET \"OwnerName\" = 'x'\n");
    script.close();
    const auto fixing = cli(server.arguments({u"check"_s}, QString(), other.path()));
    EXPECT_EQ(fixing.exitCode, 1);
    EXPECT_TRUE(fixing.err.contains(expected)) << fixing.err.toStdString();

    load.kill();
    load.waitForFinished();
    // The lock went with the killed command's connection, once the server saw it end.
    EXPECT_TRUE(bulkLockGoes(server.schema())) << "the killed load's lock stayed";
    const auto after = server.run({u"--yes"_s, u"clean"_s, u"102"_s});
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
}

// A login that may only read gets every command that reads and none that changes data.
TEST(ServerDatabase, aReadingLoginIsRefusedEveryChangeBeforeAnythingRuns)
{
    const Place server(true);
    ASSERT_EQ(server.run({u"init"_s}).exitCode, 0);
    ASSERT_EQ(server.run({u"load"_s, QStringLiteral(BM_SOURCE_DIR) + u"/samples/herd.DIF"_s})
                      .exitCode,
              0);
    ASSERT_TRUE(grantLogin(u"bm_reader"_s,
                           u"GRANT USAGE ON SCHEMA %1 TO %ROLE; GRANT SELECT ON ALL TABLES IN "
                           "SCHEMA %1 TO %ROLE"_s,
                           server.schema()));
    const QString stats = server.run({u"stats"_s}).out;
    for (const QStringList &change :
         {QStringList{u"--yes"_s, u"clean"_s, u"102"_s},
          QStringList{u"--yes"_s, u"herdcode"_s, u"NEW"_s},
          QStringList{u"load"_s, QStringLiteral(BM_SOURCE_DIR) + u"/samples/herd.DIF"_s}}) {
        const auto r = cli(server.arguments(change, u"bm_reader"_s));
        EXPECT_EQ(r.exitCode, 1) << change.join(u' ').toStdString();
        EXPECT_EQ(r.err, u"brindlemark-cli: bm_reader may only read this herd database.\n"_s)
                << r.err.toStdString();
    }
    const auto read = cli(server.arguments({u"stats"_s}, u"bm_reader"_s));
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(read.out, stats);
    EXPECT_EQ(cli(server.arguments({u"list"_s, u"104"_s}, u"bm_reader"_s)).exitCode, 0);
    psql(u"REVOKE ALL ON ALL TABLES IN SCHEMA %1 FROM bm_reader; REVOKE USAGE ON SCHEMA %1 FROM "
         "bm_reader"_s.arg(server.schema()));
}

// Each person undoes their own last bulk command, and never one that would take someone else's
// later work with it.
TEST(ServerDatabase, undoIsPerPersonAndRefusedAfterSomeoneElsesCommand)
{
    const Place server(true);
    const QString samples = QStringLiteral(BM_SOURCE_DIR) + u"/samples/"_s;
    ASSERT_EQ(server.run({u"init"_s}).exitCode, 0);
    ASSERT_EQ(server.run({u"load"_s, samples + u"herd.DIF"_s}).exitCode, 0);
    ASSERT_TRUE(grantLogin(u"bm_clerk"_s,
                           u"GRANT USAGE, CREATE ON SCHEMA %1 TO %ROLE; GRANT ALL ON ALL TABLES "
                           "IN SCHEMA %1 TO %ROLE; GRANT ALL ON ALL SEQUENCES IN SCHEMA %1 TO "
                           "%ROLE"_s,
                           server.schema()));
    QTemporaryDir other; // the clerk's own program folder
    auto clerk = [&](const QStringList &args) {
        return cli(server.arguments(args, u"bm_clerk"_s, other.path()));
    };

    ASSERT_EQ(server.run({u"--yes"_s, u"herdcode"_s, u"NEWHC"_s}).exitCode, 0);
    const QString changed = dataOf(server);
    // The clerk has nothing of their own to undo: the herd-code change is not theirs.
    EXPECT_EQ(clerk({u"--yes"_s, u"undo"_s}).err,
              u"brindlemark-cli: There is nothing to undo.\n"_s);
    const auto trimmed
            = clerk({u"--yes"_s, u"trim"_s, u"remove"_s, u"104"_s, u"Milk"_s, u"lt"_s, u"20"_s});
    ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err.toStdString();
    const QString afterTrim = dataOf(server);
    ASSERT_NE(afterTrim, changed);

    const auto refused = server.run({u"--yes"_s, u"undo"_s});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.startsWith(
            u"brindlemark-cli: Cannot undo \"Change Herdcode\": bm_clerk ran "
            "\"Remove Displayed Data From Current Table\" after it ("_s))
            << refused.err.toStdString();
    EXPECT_TRUE(refused.err.endsWith(u"), and putting the herd data back would undo their work "
                                     "too. Nothing was changed.\n"_s))
            << refused.err.toStdString();
    EXPECT_EQ(dataOf(server), afterTrim);

    // The clerk's own undo and redo go ahead.
    const auto undone = clerk({u"--yes"_s, u"undo"_s});
    EXPECT_EQ(undone.exitCode, 0) << undone.err.toStdString();
    EXPECT_EQ(undone.out, u"Undone: Remove Displayed Data From Current Table\n"_s);
    EXPECT_EQ(dataOf(server), changed);
    EXPECT_EQ(clerk({u"--yes"_s, u"undo"_s}).out,
              u"Redone: Remove Displayed Data From Current Table\n"_s);
    EXPECT_EQ(dataOf(server), afterTrim);
}

// The two roles as the README grants them, right after `init`: the clerk's first command is a
// load, which keeps its state for undo in the tables `init` made, and its later commands keep
// theirs and put them back, with the rights the README grants and no more.
TEST(ServerDatabase, aClerkGrantedAfterInitChangesDataAndUndoesFromTheFirstCommand)
{
    const Place server(true);
    const QString samples = QStringLiteral(BM_SOURCE_DIR) + u"/samples/"_s;
    ASSERT_EQ(server.run({u"init"_s}).exitCode, 0);
    EXPECT_EQ(
            psql(u"SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                 "WHERE t.tgname = 'bm_note_change' AND c.relnamespace = '%1'::regnamespace"_s.arg(
                         server.schema()))
                    .out.trimmed(),
            QString::number(bm::recordTypeCodes().size()));
    ASSERT_TRUE(grantLogin(u"bm_granted"_s,
                           u"GRANT USAGE, CREATE ON SCHEMA %1 TO %ROLE; GRANT SELECT, INSERT, "
                           "UPDATE, DELETE ON ALL TABLES IN SCHEMA %1 TO %ROLE; GRANT USAGE ON "
                           "ALL SEQUENCES IN SCHEMA %1 TO %ROLE"_s,
                           server.schema()));
    QTemporaryDir own; // the clerk's own program folder
    auto clerk = [&](const QStringList &args) {
        return cli(server.arguments(args, u"bm_granted"_s, own.path()));
    };
    // The clerk's own program folder gets its layouts; the schema's tables are left as they are.
    const auto made = clerk({u"init"_s});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString empty = dataOf(server);
    const auto loaded = clerk({u"load"_s, samples + u"herd.DIF"_s});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    ASSERT_NE(dataOf(server), empty);
    // A cow taken out leaves rows of hers for the clean-up to remove.
    const auto trimmed
            = clerk({u"--yes"_s, u"trim"_s, u"remove"_s, u"102"_s, u"CowID"_s, u"eq"_s, u"0301"_s});
    ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err.toStdString();
    const QString before = dataOf(server);
    const auto cleaned = clerk({u"--yes"_s, u"clean"_s, u"102"_s});
    ASSERT_EQ(cleaned.exitCode, 0) << cleaned.err.toStdString();
    ASSERT_NE(dataOf(server), before);
    const auto undone = clerk({u"--yes"_s, u"undo"_s});
    EXPECT_EQ(undone.exitCode, 0) << undone.err.toStdString();
    EXPECT_EQ(dataOf(server), before);
    // The notes of the commands before stay no longer than a state needs them: what is left is
    // the state the undo replaced (its redo) and the undo's own change.
    EXPECT_EQ(psql(u"SELECT count(*) FROM %1.bm_undo"_s.arg(server.schema())).out.trimmed(),
              u"1"_s);
    EXPECT_EQ(psql(u"SELECT count(*) FROM %1.bm_changes"_s.arg(server.schema())).out.trimmed(),
              u"1"_s);
}

// A command killed at a step of keeping its state, or an undo killed before it commits: the
// herd data is that of a whole step, and the next undo goes on from there.
TEST(ServerDatabase, aKillWhileKeepingOrPuttingBackLosesNothing)
{
    const QString samples = QStringLiteral(BM_SOURCE_DIR) + u"/samples/"_s;
    const struct
    {
        const char *step;
        bool duringUndo;      // killed in the undo of the herd-code change, or in the change
        bool changeCommitted; // the data is that of the herd-code change after the kill
        const char *next;     // what the next undo says
    } steps[] = {
            {"keep:noted", false, false, "Undone: Load Files\n"},
            {"keep:committed", false, true, "Undone: Change Herdcode\n"},
            {"undo:restored", true, true, "Undone: Change Herdcode\n"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        const Place server(true);
        ASSERT_EQ(server.run({u"init"_s}).exitCode, 0);
        ASSERT_EQ(server.run({u"load"_s, samples + u"herd.DIF"_s}).exitCode, 0);
        const QString loaded = dataOf(server);
        const QStringList herdcode{u"--yes"_s, u"herdcode"_s, u"NEWHC"_s};
        auto killedAt = [&](const QStringList &args) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"BRINDLEMARK_KILL_AT"_s, QString::fromLatin1(s.step));
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(BM_CLI_PATH), server.arguments(args));
            p.waitForFinished(120000);
            return p.exitStatus() == QProcess::CrashExit;
        };
        if (s.duringUndo) {
            ASSERT_EQ(server.run(herdcode).exitCode, 0);
            EXPECT_TRUE(killedAt({u"--yes"_s, u"undo"_s}));
        } else {
            EXPECT_TRUE(killedAt(herdcode));
        }
        // The killed command's lock goes with its connection once the server sees it end.
        ASSERT_TRUE(bulkLockGoes(server.schema())) << "the killed command's lock stayed";
        const QString afterKill = dataOf(server);
        EXPECT_EQ(afterKill == loaded, !s.changeCommitted);

        const auto next = server.run({u"--yes"_s, u"undo"_s});
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_EQ(next.out, QString::fromLatin1(s.next));
        EXPECT_NE(dataOf(server), afterKill);
        // Nothing pending stays behind, and the undo can itself be undone.
        EXPECT_EQ(psql(u"SELECT count(*) FROM %1.bm_undo WHERE state = 'pending'"_s.arg(
                               server.schema()))
                          .out.trimmed(),
                  u"0"_s);
        EXPECT_EQ(server.run({u"--yes"_s, u"undo"_s}).exitCode, 0);
        EXPECT_EQ(dataOf(server), afterKill);
    }
}

TEST(BothEngines, aServerThatIsNotThereIsSaidInPlainWordsWithoutThePassword)
{
    QTemporaryDir dir;
    const auto r = cli({u"--home"_s, dir.path(), u"--database"_s,
                        u"postgresql://clerk:s3cret@127.0.0.1:1/herd"_s, u"stats"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(u"Cannot connect to the herd database server"_s))
            << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(u"s3cret"_s)) << r.err.toStdString();
}
