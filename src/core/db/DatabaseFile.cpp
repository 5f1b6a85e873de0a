#include "DatabaseFile.h"

#include "Error.h"
#include "FileWrite.h"
#include "KeptRows.h"
#include "ProgressSink.h"
#include "SqliteConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace bm::db {

using namespace Qt::StringLiterals;

namespace {

// Pages copied between two updates of the progress window.
constexpr int kStepPages = 4096;
// Bytes copied at a time.
constexpr qint64 kCopyBytes = 8 << 20;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The one text value of a one-row statement.
int single(sqlite3 *db, const char *sql, QString &text)
{
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    const RawStatement stmt(raw);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW)
        return rc == SQLITE_OK || rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)));
    return SQLITE_OK;
}

// Copies the main database of `from` into the main database of `to` with the online backup:
// the destination changes in one write transaction, committed when the last page is copied.
// Returns SQLITE_DONE, or the failure's result code with its cause in `why`.
int copyDatabase(sqlite3 *from, sqlite3 *to, ProgressSink &progress, QString &why)
{
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
        const int rc = sqlite3_errcode(to);
        why = failureCause(rc, to);
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    }
    int rc = SQLITE_OK;
    bool first = true;
    while (rc == SQLITE_OK) {
        rc = sqlite3_backup_step(backup, kStepPages);
        const int total = sqlite3_backup_pagecount(backup);
        if (first) {
            progress.setMaximum(std::max(total, 1));
            first = false;
        }
        progress.setPosition(total - sqlite3_backup_remaining(backup));
        progress.repaint();
    }
    sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        return rc;
    // BUSY and LOCKED: a statement of the program, or another connection, still reads or
    // writes the database; the backup does not wait for it.
    why = rc == SQLITE_BUSY || rc == SQLITE_LOCKED
                  ? u"the herd database is in use"_s
                  : failureCause(sqlite3_errcode(to) != SQLITE_OK ? sqlite3_errcode(to) : rc, to);
    if (why.isEmpty() || why == u"not an error"_s)
        why = QString::fromUtf8(sqlite3_errstr(rc));
    return rc;
}

// Copies the first `total` bytes of the open file `from` to `out`, counting them on `progress`.
// Returns why it could not, or an empty text.
QString copyBytes(int from, QFile &out, qint64 total, ProgressSink &progress)
{
    progress.setMaximum(std::max<qint64>(total, 1));
    // The system copies the bytes itself where it can; otherwise they pass through a buffer.
    bool inKernel = true;
    QByteArray buffer;
    for (qint64 done = 0; done < total;) {
        const qint64 n = std::min<qint64>(kCopyBytes, total - done);
        if (inKernel) {
            loff_t at = done;
            const ssize_t copied
                    = ::copy_file_range(from, &at, out.handle(), nullptr, size_t(n), 0);
            if (copied > 0) {
                done += copied;
            } else if (copied == 0) {
                return u"the herd database is shorter than it says"_s;
            } else if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP
                       || errno == EINVAL) {
                inKernel = false;
                buffer.resize(kCopyBytes);
            } else {
                return systemMessage(errno);
            }
        } else {
            const ssize_t got = ::pread(from, buffer.data(), size_t(n), done);
            if (got <= 0)
                return got == 0 ? u"the herd database is shorter than it says"_s
                                : systemMessage(errno);
            QString why;
            if (!writeAll(out, QByteArrayView(buffer.constData(), got), why))
                return why;
            done += got;
        }
        progress.setPosition(done);
        progress.repaint();
    }
    return QString();
}

// Copies the herd database as it is committed into the new file `to`, inside a read
// transaction: SQLite's shared lock keeps every writer out meanwhile, and in its
// rollback-journal mode the file then holds exactly the committed state. The file is copied as a
// file, as fast as the system copies files; SQLite's online backup goes page by page and takes
// about six times as long. Empty when done; otherwise why not, and `fallBack` tells whether the
// online backup should be used instead (a write-ahead log holds committed pages outside the
// file).
QString copyCommitted(sqlite3 *db, const QString &to, ProgressSink &progress, bool &fallBack)
{
    fallBack = false;
    QString mode, pageSize, pageCount, ignored;
    int rc = single(db, "PRAGMA main.journal_mode", mode);
    if (rc == SQLITE_OK && mode.compare(u"wal"_s, Qt::CaseInsensitive) == 0) {
        fallBack = true;
        return u"write-ahead log"_s;
    }
    if (rc == SQLITE_OK && !sqlite3_get_autocommit(db))
        rc = SQLITE_BUSY; // a transaction of the program's own is open
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return failureCause(rc, db);
    // Our own descriptor of the database file is closed only after the read transaction has
    // ended: closing a descriptor drops every lock the process holds on the file, SQLite's
    // shared lock included.
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } in;
    // From the first read on, the read transaction holds SQLite's shared lock.
    struct End
    {
        sqlite3 *db;
        ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db};
    rc = single(db, "SELECT count(*) FROM main.sqlite_master", ignored);
    if (rc == SQLITE_OK)
        rc = single(db, "PRAGMA main.page_size", pageSize);
    if (rc == SQLITE_OK)
        rc = single(db, "PRAGMA main.page_count", pageCount);
    if (rc != SQLITE_OK)
        return rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? u"the herd database is in use"_s
                                                        : failureCause(rc, db);
    const char *name = sqlite3_db_filename(db, "main");
    if (!name || !*name) {
        fallBack = true;
        return u"no file"_s;
    }
    in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return systemMessage(errno);

    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return u"\"%1\" cannot be made (%2)"_s.arg(native(to), out.errorString());
    const qint64 total = pageSize.toLongLong() * pageCount.toLongLong();
    if (const QString failed = copyBytes(in.fd, out, total, progress); !failed.isEmpty())
        return failed;
    out.close();
    return QString();
}

} // namespace

DatabaseFile::DatabaseFile(Connection &connection)
    : m_db(sqliteHandle(connection))
{}

DatabaseFile::~DatabaseFile()
{
    if (m_owned)
        sqlite3_close_v2(m_db);
}

QString DatabaseFile::causeOf(int rc) const
{
    return failureCause(rc, m_db);
}

QString DatabaseFile::open(const QString &path, Mode mode)
{
    if (m_owned)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_owned = true;
    m_damaged = false;
    const QByteArray name = QFile::encodeName(path);
    int rc = SQLITE_CANTOPEN;
    for (const int flags : {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}) {
        if ((flags == SQLITE_OPEN_READWRITE && mode == Mode::Read)
            || (flags == SQLITE_OPEN_READONLY && mode == Mode::Write))
            continue;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(m_db, 5000);
            return QString();
        }
    }
    m_damaged = (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
    const QString why = causeOf(rc);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    return why;
}

std::optional<DataStamp> DatabaseFile::stamp(QString *why)
{
    m_damaged = false;
    if (!m_db) {
        if (why)
            *why = u"the herd database is not open"_s;
        return std::nullopt;
    }
    std::optional<DataStamp> stamp = readStamp(m_db, why);
    if (!stamp) {
        const int code = sqlite3_errcode(m_db) & 0xFF;
        m_damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    }
    return stamp;
}

QString DatabaseFile::check()
{
    QString verdict;
    const int rc = single(m_db, "PRAGMA quick_check", verdict);
    if (rc != SQLITE_OK)
        return causeOf(rc);
    return verdict == u"ok"_s ? QString() : verdict;
}

QString DatabaseFile::copyTo(const QString &to, ProgressSink &progress)
{
    if (!m_db)
        return u"the herd database is not open"_s;
    bool fallBack = false;
    const QString why = copyCommitted(m_db, to, progress, fallBack);
    if (!fallBack)
        return why;
    QFile::remove(to);
    sqlite3 *copy = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(to).constData(), &copy,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString cause = failureCause(rc, copy);
        sqlite3_close_v2(copy);
        return u"\"%1\" cannot be made (%2)"_s.arg(native(to), cause);
    }
    // The copy is thrown away whole when anything fails, so it needs no journal.
    sqlite3_exec(copy, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr,
                 nullptr);
    QString failed;
    rc = copyDatabase(m_db, copy, progress, failed);
    if (rc != SQLITE_DONE) {
        sqlite3_close_v2(copy);
        return failed;
    }
    rc = sqlite3_close(copy);
    return rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errstr(rc));
}

QString DatabaseFile::copyFrom(DatabaseFile &from, ProgressSink &progress)
{
    if (!m_db || !from.m_db)
        return u"the herd database is not open"_s;
    QString why;
    return copyDatabase(from.m_db, m_db, progress, why) == SQLITE_DONE ? QString() : why;
}

bool DatabaseFile::canKeepRows()
{
    return m_db && db::canKeepRows(m_db);
}

QString DatabaseFile::startKeepingRows(const QString &path, const QStringList &tables,
                                       const DataStamp &stamp)
{
    if (!m_db)
        return u"the herd database is not open"_s;
    return db::startKeepingRows(m_db, path, tables, stamp);
}

void DatabaseFile::stopKeepingRows()
{
    db::stopKeepingRows(m_db);
}

bool DatabaseFile::holdsKeptRows()
{
    return m_db && db::holdsKeptRows(m_db);
}

QString DatabaseFile::putKeptRowsBack(const QString &path, const DataStamp &stamp)
{
    if (!m_db)
        return u"the herd database is not open"_s;
    return db::putKeptRowsBack(m_db, path, stamp);
}

QString DatabaseFile::setStamp(const QString &change, const QString &point, qint64 value)
{
    if (!m_db)
        return u"the herd database is not open"_s;
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = writeStamp(m_db, change, point, value);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return QString();
    const QString why = causeOf(rc);
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return why;
}

std::optional<DataStamp> DatabaseFile::stampOf(const QString &path, QString &why, bool *damaged)
{
    if (damaged)
        *damaged = false;
    if (!QFileInfo(path).isFile()) {
        why = u"\"%1\" is missing"_s.arg(native(path));
        if (damaged)
            *damaged = true;
        return std::nullopt;
    }
    DatabaseFile file;
    std::optional<DataStamp> stamp;
    if (const QString failed = file.open(path, Mode::WriteOrRead); !failed.isEmpty())
        why = failed;
    else
        stamp = file.stamp(&why);
    if (damaged)
        *damaged = !stamp && file.damaged();
    return stamp;
}

} // namespace bm::db
