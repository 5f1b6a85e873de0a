#include "KeptRows.h"

#include "Database.h"
#include "SqliteConnection.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>

#include <unistd.h>

namespace bm::db {

using namespace Qt::StringLiterals;

namespace {

constexpr const char *kSchema = "bm_undo";

struct Close
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using RawHandle = std::unique_ptr<sqlite3, Close>;

QString q(const QString &name)
{
    return Connection::quoteId(name);
}

QString rowsTable(const QString &table)
{
    return u"bm_rows_"_s + table;
}

// A statement that the caller steps; raises nothing, `rc` tells.
RawStatement prepare(sqlite3 *db, const QString &sql, int &rc)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, nullptr);
    return RawStatement(raw);
}

int exec(sqlite3 *db, const QString &sql)
{
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

QString textOf(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                             sqlite3_column_bytes(stmt, column));
}

// The column names of `table` in `schema`, in order; empty when there is no such table.
QStringList columnsOf(sqlite3 *db, const QString &schema, const QString &table, int &rc)
{
    QStringList names;
    RawStatement stmt
            = prepare(db, u"SELECT name FROM pragma_table_info(?1, ?2) ORDER BY cid"_s, rc);
    if (rc != SQLITE_OK)
        return names;
    const QByteArray t = table.toUtf8();
    const QByteArray s = schema.toUtf8();
    sqlite3_bind_text(stmt.get(), 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 2, s.constData(), int(s.size()), SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        names << textOf(stmt.get(), 0);
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    return names;
}

// One integer a statement yields (-1 when it yields none).
qint64 integer(sqlite3 *db, const QString &sql, int &rc)
{
    RawStatement stmt = prepare(db, sql, rc);
    if (rc != SQLITE_OK)
        return -1;
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW)
        return -1;
    rc = SQLITE_OK;
    return sqlite3_column_int64(stmt.get(), 0);
}

bool isAttached(sqlite3 *db)
{
    return sqlite3_db_filename(db, kSchema) != nullptr;
}

int attach(sqlite3 *db, const QString &path)
{
    if (isAttached(db))
        exec(db, u"DETACH DATABASE bm_undo"_s);
    int rc = SQLITE_OK;
    RawStatement stmt = prepare(db, u"ATTACH DATABASE ?1 AS bm_undo"_s, rc);
    if (rc != SQLITE_OK)
        return rc;
    const QByteArray name = QFile::encodeName(path);
    sqlite3_bind_text(stmt.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt.get());
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Ends the transaction open on `db`: commits when `rc` says all went well, else rolls back.
int finish(sqlite3 *db, int rc)
{
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

// Puts the rows of one table back, as `kind` says. `rc` tells how it went; the text says what is
// wrong when the rows cannot go back although SQLite has no complaint.
QString putTableBack(sqlite3 *db, const QString &table, const QString &kind, int &rc)
{
    const QStringList columns = columnsOf(db, u"main"_s, table, rc);
    if (rc != SQLITE_OK)
        return QString();
    QStringList kept = columnsOf(db, QString::fromLatin1(kSchema), rowsTable(table), rc);
    if (rc != SQLITE_OK)
        return QString();
    if (kept.isEmpty() || kept.takeFirst() != u"bm_row"_s || kept != columns)
        return u"table %1 no longer has the columns it had then"_s.arg(table);
    QStringList quoted;
    for (const QString &column : columns)
        quoted << q(column);
    const QString rows = u"bm_undo."_s + q(rowsTable(table));
    if (kind == u"add"_s) {
        // A row whose place is taken makes the insert fail, and nothing changes.
        rc = exec(db, u"INSERT INTO main.%1 (rowid, %2) SELECT bm_row, %2 FROM %3"_s.arg(
                              q(table), quoted.join(u", "_s), rows));
        return QString();
    }
    // Rows are removed by their place only when each is still there as it was kept (compaction
    // may have given rows other places since).
    QStringList same;
    for (const QString &column : quoted)
        same << u"t.%1 IS k.%1 COLLATE BINARY"_s.arg(column);
    const qint64 wanted = integer(db, u"SELECT count(*) FROM "_s + rows, rc);
    if (rc != SQLITE_OK)
        return QString();
    const qint64 found
            = integer(db,
                      u"SELECT count(*) FROM %1 AS k JOIN main.%2 AS t ON t.rowid = k.bm_row AND "
                      "%3"_s.arg(rows, q(table), same.join(u" AND "_s)),
                      rc);
    if (rc != SQLITE_OK)
        return QString();
    if (found != wanted)
        return u"%1 of the %2 rows of table %3 are no longer where they were kept"_s
                .arg(wanted - found)
                .arg(wanted)
                .arg(table);
    rc = exec(db,
              u"DELETE FROM main.%1 WHERE rowid IN (SELECT bm_row FROM %2)"_s.arg(q(table), rows));
    return QString();
}

} // namespace

bool canKeepRows(sqlite3 *db)
{
    int rc = SQLITE_OK;
    RawStatement stmt = prepare(db, u"PRAGMA main.journal_mode"_s, rc);
    if (rc != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return false;
    const QString mode = textOf(stmt.get(), 0).toLower();
    const char *name = sqlite3_db_filename(db, "main");
    return (mode == u"delete"_s || mode == u"truncate"_s || mode == u"persist"_s) && name && *name;
}

QString startKeepingRows(sqlite3 *db, const QString &path, const QStringList &tables,
                         const DataStamp &stamp)
{
    const QByteArray name = QFile::encodeName(path);
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(name.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    RawHandle file(raw);
    QString why;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = writeStamp(raw, stamp.change, stamp.point, stamp.generation);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(raw, "CREATE TABLE bm_kept (tbl TEXT NOT NULL, kind TEXT NOT NULL)",
                          nullptr, nullptr, nullptr);
    for (const QString &table : tables) {
        if (rc != SQLITE_OK)
            break;
        const QStringList columns = columnsOf(db, u"main"_s, table, rc);
        if (rc != SQLITE_OK)
            break;
        if (columns.isEmpty()) {
            why = u"there is no table %1"_s.arg(table);
            rc = SQLITE_ERROR;
            break;
        }
        QStringList quoted{u"bm_row"_s};
        for (const QString &column : columns)
            quoted << q(column);
        rc = exec(raw, u"CREATE TABLE %1 (%2)"_s.arg(q(rowsTable(table)), quoted.join(u", "_s)));
        if (rc == SQLITE_OK)
            rc = exec(raw, u"INSERT INTO bm_kept VALUES ('%1', 'add')"_s.arg(
                                   QString(table).replace(u'\'', u"''"_s)));
    }
    rc = finish(raw, rc);
    if (rc != SQLITE_OK && why.isEmpty())
        why = failureCause(rc, raw);
    if (rc == SQLITE_OK) {
        rc = sqlite3_close(file.release());
        if (rc != SQLITE_OK)
            why = QString::fromUtf8(sqlite3_errstr(rc));
    }
    if (rc == SQLITE_OK) {
        rc = attach(db, path);
        if (rc != SQLITE_OK)
            why = failureCause(rc, db);
    }
    if (!why.isEmpty()) {
        file.reset();
        ::unlink(name.constData());
        ::unlink((name + "-journal").constData());
    }
    return why;
}

QString keptRowsOf(const QString &table)
{
    return u"bm_undo."_s + q(rowsTable(table));
}

void stopKeepingRows(sqlite3 *db)
{
    if (db && isAttached(db))
        sqlite3_exec(db, "DETACH DATABASE bm_undo", nullptr, nullptr, nullptr);
}

bool holdsKeptRows(sqlite3 *kept)
{
    int rc = SQLITE_OK;
    return integer(kept,
                   u"SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = "
                   "'bm_kept'"_s,
                   rc)
           > 0;
}

QString reverseKeptRows(const QString &path, const DataStamp &stamp)
{
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE,
                             nullptr);
    RawHandle file(raw);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(raw,
                          "UPDATE bm_kept SET kind = CASE kind WHEN 'add' THEN 'remove' ELSE "
                          "'add' END",
                          nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = writeStamp(raw, stamp.change, stamp.point, stamp.generation);
    rc = finish(raw, rc);
    const QString why = rc == SQLITE_OK ? QString() : failureCause(rc, raw);
    if (rc == SQLITE_OK && (rc = sqlite3_close(file.release())) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errstr(rc));
    return why;
}

QString putKeptRowsBack(sqlite3 *db, const QString &path, const DataStamp &stamp)
{
    if (!sqlite3_get_autocommit(db))
        return u"a transaction is open"_s;
    int rc = attach(db, path);
    if (rc != SQLITE_OK)
        return failureCause(rc, db);
    struct Detach
    {
        sqlite3 *db;
        ~Detach() { stopKeepingRows(db); }
    } detach{db};
    QList<std::pair<QString, QString>> kept;
    {
        RawStatement stmt
                = prepare(db, u"SELECT tbl, kind FROM bm_undo.bm_kept ORDER BY rowid"_s, rc);
        while (rc == SQLITE_OK && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            kept.append({textOf(stmt.get(), 0), textOf(stmt.get(), 1)});
            rc = SQLITE_OK;
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        return failureCause(rc, db);
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    QString why;
    for (const auto &[table, kind] : kept) {
        if (rc != SQLITE_OK || !why.isEmpty())
            break;
        why = putTableBack(db, table, kind, rc);
    }
    if (rc == SQLITE_OK && why.isEmpty())
        rc = writeStamp(db, stamp.change, stamp.point, stamp.generation);
    if (rc == SQLITE_OK && !why.isEmpty())
        rc = SQLITE_ABORT;
    if (why.isEmpty() && rc != SQLITE_OK)
        why = failureCause(rc, db);
    rc = finish(db, rc);
    if (why.isEmpty() && rc != SQLITE_OK)
        why = failureCause(rc, db);
    return why;
}

} // namespace bm::db
