#include "PgListener.h"

#include "Error.h"
#include "PgConnection.h"

#include <libpq-fe.h>

#include <QSocketNotifier>

namespace bm::db {

using namespace Qt::StringLiterals;

namespace {

// The first line of every notification the program sends.
constexpr QLatin1StringView kMark("brindlemark");

// The channel of the herd database in the connection's schema.
constexpr const char *kChannel = "'brindlemark_' || md5(current_schema())";

} // namespace

const char *PgListener::notifyStatement()
{
    // Sent only when the transaction changed rows of the schema's herd tables: the mark, the
    // login, the command, then one line per table: added, changed and removed rows and its name.
    // The program's own tables (the kept states of undo, "bm_...") are not the herd data.
    static const QByteArray sql
            = QByteArray("WITH t AS (SELECT relname, n_tup_ins, n_tup_upd, n_tup_del FROM "
                         "pg_stat_xact_user_tables WHERE schemaname = current_schema() AND "
                         "relname NOT LIKE 'bm\\_%' AND n_tup_ins + n_tup_upd + n_tup_del > 0) "
                         "SELECT pg_notify(")
              + kChannel
              + ", concat_ws(E'\\n', 'brindlemark', session_user, $1::text, (SELECT "
                "string_agg(n_tup_ins || ' ' || n_tup_upd || ' ' || n_tup_del || ' ' || relname, "
                "E'\\n' ORDER BY relname) FROM t))) WHERE EXISTS (SELECT 1 FROM t)";
    return sql.constData();
}

bool PgListener::parse(const QString &text, CommittedChange &change)
{
    const QStringList lines = text.split(u'\n');
    if (lines.size() < 3 || lines.at(0) != kMark)
        return false;
    change = CommittedChange();
    change.user = lines.at(1);
    change.command = lines.at(2);
    for (qsizetype i = 3; i < lines.size(); ++i) {
        const QStringList parts = lines.at(i).split(u' ');
        if (parts.size() < 4)
            return false;
        CommittedChange::Table table;
        bool ok[3] = {};
        table.added = parts.at(0).toLongLong(&ok[0]);
        table.changed = parts.at(1).toLongLong(&ok[1]);
        table.removed = parts.at(2).toLongLong(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2])
            return false;
        table.table = parts.mid(3).join(u' ');
        change.tables << table;
    }
    return true;
}

PgListener::PgListener(const QString &uri, const Connection &connection, QObject *parent)
    : QObject(parent)
{
    if (const auto *own = dynamic_cast<const PgConnection *>(&connection))
        m_ownBackend = PQbackendPID(own->handle());
    m_conn = PQconnectdb(uri.toUtf8().constData());
    const auto fail = [this](const QString &why) {
        PQfinish(m_conn);
        m_conn = nullptr;
        throw Error(u"Cannot hear of other people's changes to the herd database: "_s + why);
    };
    if (PQstatus(m_conn) != CONNECTION_OK)
        fail(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    const QByteArray listen
            = QByteArray("DO $$ BEGIN EXECUTE 'LISTEN ' || quote_ident(") + kChannel + "); END $$";
    PGresult *r = PQexec(m_conn, listen.constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok)
        fail(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    if (PQsetnonblocking(m_conn, 1) != 0)
        fail(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    m_notifier
            = std::make_unique<QSocketNotifier>(qintptr(PQsocket(m_conn)), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PgListener::readNotifications);
}

PgListener::~PgListener()
{
    m_notifier.reset();
    if (m_conn)
        PQfinish(m_conn);
}

bool PgListener::listening() const
{
    return m_conn && m_notifier && m_notifier->isEnabled();
}

void PgListener::readNotifications()
{
    if (!m_conn)
        return;
    if (PQconsumeInput(m_conn) == 0 || PQstatus(m_conn) != CONNECTION_OK) {
        // The server went or dropped the connection: stop watching a dead socket.
        m_notifier->setEnabled(false);
        Q_EMIT lost(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
        return;
    }
    QList<CommittedChange> heard;
    while (PGnotify *n = PQnotifies(m_conn)) {
        CommittedChange change;
        if (n->be_pid != m_ownBackend && parse(QString::fromUtf8(n->extra), change))
            heard << change;
        PQfreemem(n);
    }
    for (const CommittedChange &change : std::as_const(heard))
        Q_EMIT committed(change);
}

} // namespace bm::db
