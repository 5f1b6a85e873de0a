#include "ServerUndo.h"

#include "Error.h"
#include "PgConnection.h"
#include "RecordTypes.h"

namespace bm::db {

using namespace Qt::StringLiterals;

namespace {

// A kept table is named in bm_undo.tables by its table's name, with a minus before it when it
// holds only the rows the command removes (put back by adding them) rather than the whole table
// (put back in place of what the table holds then).
bool onlyRemoved(const QString &entry)
{
    return entry.startsWith(u'-');
}

QString tableOf(const QString &entry)
{
    return onlyRemoved(entry) ? entry.mid(1) : entry;
}

QString keptName(qint64 id, const QString &entry)
{
    return u"bm_kept_%1_%2"_s.arg(id).arg(tableOf(entry));
}

QString q(const QString &name)
{
    return Connection::quoteId(name);
}

// A transaction that sees one snapshot from its first statement on: the tables kept together
// are copies of one moment, and a change committed meanwhile by someone else makes the step
// fail rather than be overwritten.
struct Snapshot
{
    explicit Snapshot(PgConnection &c)
        : transaction(c)
    {
        c.execScript(u"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"_s);
    }
    Transaction transaction;
};

} // namespace

ServerUndo::ServerUndo(PgConnection &connection)
    : m_connection(connection)
{}

void ServerUndo::install()
{
    // The statement trigger notes which transaction changed a herd table, once per
    // transaction; it runs with its maker's rights, so a login that may change the tables
    // needs none on the note table.
    m_connection.execScript(
            u"CREATE TABLE IF NOT EXISTS bm_undo (id bigserial PRIMARY KEY, person text NOT NULL, "
            "host text NOT NULL DEFAULT '', caption text NOT NULL, taken timestamptz NOT NULL "
            "DEFAULT now(), redo boolean NOT NULL DEFAULT false, state text NOT NULL, tables "
            "text NOT NULL DEFAULT '', since text NOT NULL);"
            "CREATE TABLE IF NOT EXISTS bm_changes (xid xid8 PRIMARY KEY, point bigint, person "
            "text NOT NULL);"_s);
    StatementPtr has = m_connection.prepare(
            u"SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid WHERE "
            "t.tgname = 'bm_note_change' AND c.relnamespace = current_schema()::regnamespace"_s);
    has->next();
    const QStringList codes = recordTypeCodes();
    if (has->integer(0) == codes.size())
        return;
    m_connection.execScript(
            uR"(CREATE OR REPLACE FUNCTION bm_note_change() RETURNS trigger LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog AS $f$
BEGIN
  EXECUTE format('INSERT INTO %I.bm_changes (xid, point, person) VALUES ($1, $2, $3) '
                 'ON CONFLICT (xid) DO NOTHING', TG_TABLE_SCHEMA)
    USING pg_current_xact_id(), nullif(current_setting('bm.point', true), '')::bigint,
          session_user;
  RETURN NULL;
END $f$)"_s);
    for (const QString &code : codes)
        m_connection.execScript(u"CREATE OR REPLACE TRIGGER bm_note_change AFTER INSERT OR UPDATE "
                                "OR DELETE OR TRUNCATE ON %1 FOR EACH STATEMENT EXECUTE FUNCTION "
                                "bm_note_change()"_s.arg(q(code)));
}

void ServerUndo::finish() noexcept
{
    try {
        StatementPtr exists
                = m_connection.prepare(u"SELECT (to_regclass('bm_undo') IS NOT NULL)::int"_s);
        if (!exists->next() || exists->integer(0) == 0)
            return;
        exists.reset();
        StatementPtr pending = m_connection.prepare(
                u"SELECT id, EXISTS (SELECT 1 FROM bm_changes c WHERE c.point = u.id)::int FROM "
                "bm_undo u WHERE state = 'pending' ORDER BY id"_s);
        QList<std::pair<qint64, bool>> found;
        while (pending->next())
            found.append({pending->integer(0), pending->integer(1) != 0});
        pending.reset();
        for (const auto &[id, committed] : found) {
            if (committed)
                promote(id);
            else
                drop(id);
        }
    } catch (const Error &) {
        // Left for the next command.
    }
}

qint64 ServerUndo::keep(const QString &caption, const QString &host, const QStringList &tables,
                        const QString &removed)
{
    QStringList entries = tables;
    if (!removed.isEmpty() && entries.size() == 1)
        entries.first().prepend(u'-');
    return keepEntries(caption, host, entries, [&](const QString &entry) {
        return onlyRemoved(entry) ? u" WHERE "_s + removed : QString();
    });
}

qint64 ServerUndo::keepRemovals(const QString &caption, const QString &host,
                                const QStringList &tables)
{
    QStringList entries;
    for (const QString &table : tables)
        entries << u'-' + table;
    return keepEntries(caption, host, entries, [](const QString &) { return u" WITH NO DATA"_s; });
}

QString ServerUndo::removedInto(qint64 id, const QString &table)
{
    return q(keptName(id, table));
}

qint64 ServerUndo::keepEntries(const QString &caption, const QString &host,
                               const QStringList &entries,
                               const std::function<QString(const QString &entry)> &fill)
{
    install();
    Snapshot snapshot(m_connection);
    StatementPtr insert = m_connection.prepare(
            u"INSERT INTO bm_undo (person, host, caption, state, tables, since) VALUES "
            "(session_user, ?1, ?2, 'pending', ?3, pg_current_snapshot()::text) RETURNING id"_s);
    insert->bindText(1, host);
    insert->bindText(2, caption);
    insert->bindText(3, entries.join(u','));
    if (!insert->next())
        throw Error(u"The server kept no record of the command"_s);
    const qint64 id = insert->integer(0);
    insert.reset();
    for (const QString &entry : entries)
        m_connection.exec(u"CREATE TABLE %1 AS SELECT * FROM %2%3"_s.arg(
                q(keptName(id, entry)), q(tableOf(entry)), fill(entry)));
    snapshot.transaction.commit();
    return id;
}

void ServerUndo::setPoint(qint64 id)
{
    StatementPtr set = m_connection.prepare(u"SELECT set_config('bm.point', ?1, false)"_s);
    set->bindText(1, id > 0 ? QString::number(id) : QString());
    set->next();
}

bool ServerUndo::promote(qint64 id)
{
    StatementPtr changed = m_connection.prepare(
            u"SELECT EXISTS (SELECT 1 FROM bm_changes WHERE point = ?1)::int"_s);
    changed->bindInteger(1, id);
    if (!changed->next() || changed->integer(0) == 0) {
        changed.reset();
        drop(id);
        return false;
    }
    changed.reset();
    Transaction transaction(m_connection);
    // One kept state per person: the one before goes.
    StatementPtr older = m_connection.prepare(
            u"SELECT id, tables FROM bm_undo WHERE state = 'kept' AND id <> ?1 AND person = "
            "(SELECT person FROM bm_undo WHERE id = ?1)"_s);
    older->bindInteger(1, id);
    QList<std::pair<qint64, QString>> replaced;
    while (older->next())
        replaced.append({older->integer(0), older->string(1)});
    older.reset();
    for (const auto &[old, tables] : replaced) {
        for (const QString &table : tables.split(u',', Qt::SkipEmptyParts))
            m_connection.exec(u"DROP TABLE IF EXISTS "_s + q(keptName(old, table)));
        m_connection.exec(u"UPDATE bm_undo SET state = 'done' WHERE id = %1"_s.arg(old));
    }
    m_connection.exec(u"UPDATE bm_undo SET state = 'kept' WHERE id = %1"_s.arg(id));
    prune();
    transaction.commit();
    return true;
}

void ServerUndo::prune()
{
    // A change matters to a state only when its snapshot does not see it (refusal()), and a
    // state done matters only as a command of someone after a state still kept.
    m_connection.exec(u"DELETE FROM bm_changes c WHERE NOT EXISTS (SELECT 1 FROM bm_undo u WHERE "
                      "u.state IN ('kept', 'pending') AND NOT pg_visible_in_snapshot(c.xid, "
                      "u.since::pg_snapshot))"_s);
    m_connection.exec(u"DELETE FROM bm_undo WHERE state = 'done' AND id < coalesce((SELECT min(id) "
                      "FROM bm_undo WHERE state IN ('kept', 'pending')), 0)"_s);
}

void ServerUndo::drop(qint64 id) noexcept
{
    try {
        if (m_connection.inTransaction())
            m_connection.rollback();
        Transaction transaction(m_connection);
        StatementPtr tables = m_connection.prepare(u"SELECT tables FROM bm_undo WHERE id = ?1"_s);
        tables->bindInteger(1, id);
        QString names;
        if (tables->next())
            names = tables->string(0);
        tables.reset();
        for (const QString &table : names.split(u',', Qt::SkipEmptyParts))
            m_connection.exec(u"DROP TABLE IF EXISTS "_s + q(keptName(id, table)));
        m_connection.exec(u"DELETE FROM bm_undo WHERE id = %1"_s.arg(id));
        transaction.commit();
    } catch (const Error &) {
        // A state that stays pending is removed by the next command's finish().
    }
}

std::optional<ServerUndo::State> ServerUndo::last()
{
    StatementPtr exists
            = m_connection.prepare(u"SELECT (to_regclass('bm_undo') IS NOT NULL)::int"_s);
    if (!exists->next() || exists->integer(0) == 0)
        return std::nullopt;
    exists.reset();
    StatementPtr stmt
            = m_connection.prepare(u"SELECT id, person, caption, to_char(taken AT TIME ZONE 'UTC', "
                                   "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), redo::int, tables FROM "
                                   "bm_undo WHERE state = 'kept' "
                                   "AND person = session_user ORDER BY id DESC LIMIT 1"_s);
    if (!stmt->next())
        return std::nullopt;
    State state;
    state.id = stmt->integer(0);
    state.person = stmt->string(1);
    state.caption = stmt->string(2);
    state.taken = QDateTime::fromString(stmt->string(3), Qt::ISODate);
    state.redo = stmt->integer(4) != 0;
    state.tables = stmt->string(5).split(u',', Qt::SkipEmptyParts);
    return state;
}

QString ServerUndo::refusal(const State &state)
{
    const QString verb = state.redo ? u"redo"_s : u"undo"_s;
    StatementPtr other = m_connection.prepare(
            u"SELECT person, caption, to_char(taken, 'DD Mon YYYY HH24:MI') FROM bm_undo WHERE "
            "id > ?1 AND state <> 'pending' AND person <> ?2 ORDER BY id DESC LIMIT 1"_s);
    other->bindInteger(1, state.id);
    other->bindText(2, state.person);
    if (other->next())
        return u"Cannot %1 \"%2\": %3 ran \"%4\" after it (%5), and putting the herd data back "
               "would undo their work too. Nothing was changed"_s.arg(
                       verb, state.caption, other->string(0), other->string(1), other->string(2));
    other.reset();
    StatementPtr since = m_connection.prepare(
            u"SELECT count(*), max(c.person) FROM bm_changes c, bm_undo u WHERE u.id = ?1 AND "
            "NOT pg_visible_in_snapshot(c.xid, u.since::pg_snapshot) AND c.point IS DISTINCT "
            "FROM u.id"_s);
    since->bindInteger(1, state.id);
    if (since->next() && since->integer(0) > 0) {
        const qint64 n = since->integer(0);
        const QString as = state.redo ? u"as it was before the undo of \"%1\""_s.arg(state.caption)
                                      : u"as it was before \"%1\""_s.arg(state.caption);
        return u"Cannot %1 \"%2\": the herd data has changed since (%3, the last by %4). "
               "Putting it back %5 would lose those changes. Nothing was changed"_s.arg(
                       verb, state.caption, n == 1 ? u"1 change"_s : u"%1 changes"_s.arg(n),
                       since->string(1), as);
    }
    return QString();
}

void ServerUndo::putBack(const State &state, const std::function<void()> &beforeCommit)
{
    install();
    Snapshot snapshot(m_connection);
    // The state now becomes the next undo: putting it back again is a redo.
    StatementPtr insert = m_connection.prepare(
            u"INSERT INTO bm_undo (person, host, caption, redo, state, tables, since) SELECT "
            "person, host, caption, NOT redo, 'pending', tables, pg_current_snapshot()::text "
            "FROM bm_undo WHERE id = ?1 AND state = 'kept' RETURNING id"_s);
    insert->bindInteger(1, state.id);
    if (!insert->next())
        throw Error(u"The state kept before \"%1\" is gone"_s.arg(state.caption));
    const qint64 next = insert->integer(0);
    insert.reset();
    StatementPtr point = m_connection.prepare(u"SELECT set_config('bm.point', ?1, true)"_s);
    point->bindText(1, QString::number(next));
    point->next();
    point.reset();
    // The state replaced is kept whole: a redo puts each table back as it is now.
    QStringList replaced;
    for (const QString &entry : state.tables) {
        const QString table = tableOf(entry);
        const QString kept = q(keptName(state.id, entry));
        m_connection.exec(
                u"CREATE TABLE %1 AS SELECT * FROM %2"_s.arg(q(keptName(next, table)), q(table)));
        // Rows removed are added back; nothing else changed the table since.
        if (!onlyRemoved(entry))
            m_connection.exec(u"DELETE FROM "_s + q(table));
        m_connection.exec(u"INSERT INTO %1 SELECT * FROM %2"_s.arg(q(table), kept));
        m_connection.exec(u"DROP TABLE "_s + kept);
        replaced << table;
    }
    StatementPtr tables = m_connection.prepare(u"UPDATE bm_undo SET tables = ?1 WHERE id = ?2"_s);
    tables->bindText(1, replaced.join(u','));
    tables->bindInteger(2, next);
    tables->run();
    tables.reset();
    m_connection.exec(u"UPDATE bm_undo SET state = 'done' WHERE id = %1"_s.arg(state.id));
    m_connection.exec(u"UPDATE bm_undo SET state = 'kept' WHERE id = %1"_s.arg(next));
    prune();
    if (beforeCommit)
        beforeCommit();
    snapshot.transaction.commit();
}

} // namespace bm::db
