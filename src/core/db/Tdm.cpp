#include "Tdm.h"

#include "PgConnection.h"
#include "ProgressSink.h"
#include "RecordTypes.h"
#include "SchemaUpgrade.h"
#include "SqliteConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariant>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace bm {

using namespace Qt::StringLiterals;

Tdm::Tdm(const QString &home, QObject *parent)
    : QObject(parent)
    , m_home(home.endsWith(u'/') ? home : home + u'/')
{}

Tdm::~Tdm() = default;

QString Tdm::databasePath() const
{
    return m_home + u"Tembra.db"_s;
}

QString Tdm::databaseName() const
{
    if (m_connection)
        return m_connection->displayName();
    return onServer() ? db::PgConnection::displayNameOf(m_server)
                      : QDir::toNativeSeparators(databasePath());
}

void Tdm::ConnectDB(ProgressSink *progress)
{
    close();
    if (onServer()) {
        m_connection = std::make_unique<db::PgConnection>(m_server);
        const QStringList present = m_connection->tables();
        for (const QString &code : recordTypeCodes()) {
            if (!present.contains(code)) {
                const QString name = m_connection->displayName();
                m_connection.reset();
                throw Error(u"The herd database %1 has no table %2: run init to create its "
                            "tables"_s.arg(name, code));
            }
        }
        return;
    }
    const QString path = databasePath();
    m_connection = std::make_unique<db::SqliteConnection>(path);
    trackChanges();
    try {
        NullProgress none;
        upgradeSchema(*this, progress ? *progress : none);
    } catch (const Error &e) {
        m_connection.reset();
        throw Error(u"Cannot bring the herd database '%1' up to date: %2"_s.arg(
                QDir::toNativeSeparators(path), e.message()));
    }
    // A database that cannot be written (read-only) goes without: nothing can change it here.
    ensureGenerationTable(handle());
}

QString Tdm::readOnlyRefusal()
{
    auto *server = dynamic_cast<db::PgConnection *>(&connection());
    if (!server || server->mayWrite())
        return QString();
    return u"%1 may only read this herd database."_s.arg(server->user());
}

void Tdm::close()
{
    if (m_connection && m_connection->engine() == db::Engine::SQLite)
        untrackChanges();
    m_changes = 0;
    m_stamped = false;
    m_unstamped = false;
    m_connection.reset();
}

db::Connection &Tdm::connection() const
{
    if (!m_connection)
        throw Error(u"The herd database is not open"_s);
    return *m_connection;
}

bool Tdm::RunSQL(const QString &strSQL)
{
    m_lastError.clear();
    if (!m_connection) {
        m_lastError = u"The herd database is not open"_s;
        return false;
    }
    bool done = false;
    try {
        // qRunSQL: the statement runner.
        Stmt qRunSQL = m_connection->prepare(strSQL);
        for (;;) {
            const db::Step step = qRunSQL->step();
            if (step == db::Step::Done) {
                done = true;
                break;
            }
            if (step == db::Step::Refused) {
                m_lastError = qRunSQL->refusal();
                break;
            }
        }
    } catch (const DatabaseError &) {
        throw;
    } catch (const Error &e) {
        m_lastError = e.message();
    }
    stampUnstamped();
    return done;
}

qint64 Tdm::exec(const QString &sql)
{
    qint64 changed = 0;
    try {
        changed = connection().exec(sql);
    } catch (const Error &) {
        try {
            stampUnstamped();
        } catch (const Error &) {
            // The statement's own failure is the one to tell.
        }
        throw;
    }
    stampUnstamped();
    return changed;
}

bool Tdm::FieldExists(const QString &TableName, const QString &FieldName)
{
    if (!m_connection)
        return false;
    try {
        // qTemp: the scratch query of counts and probes.
        const Stmt qTemp = m_connection->prepare(u"SELECT "_s + quoteId(FieldName) + u" FROM "_s
                                                 + quoteId(TableName));
        return qTemp != nullptr;
    } catch (const DatabaseError &) {
        throw;
    } catch (const Error &) {
        return false;
    }
}

qint64 Tdm::GetRecordCount(const QString &strSQL)
{
    const qint64 n = countRows(strSQL);
    Q_EMIT browseReopenRequested();
    return n;
}

qint64 Tdm::countRows(const QString &query)
{
    // qTemp: the scratch query of counts and probes.
    Stmt qTemp = prepare(u"SELECT count(*) FROM ("_s + query + u") AS counted"_s);
    if (!qTemp->next())
        throw Error(u"The count of rows gave no answer"_s);
    return qTemp->integer(0);
}

QStringList Tdm::columns(const QString &table)
{
    QStringList names;
    for (const db::Column &c : connection().columns(table))
        names << c.name;
    return names;
}

QStringList Tdm::columnTypes(const QString &table)
{
    QStringList types;
    for (const db::Column &c : connection().columns(table))
        types << c.declaredType;
    return types;
}

qint64 Tdm::rowCount(const QString &table)
{
    Stmt stmt = prepare(u"SELECT count(*) FROM "_s + quoteId(table));
    if (!stmt->next())
        throw Error(u"The count of rows gave no answer"_s);
    return stmt->integer(0);
}

bool Tdm::holdsRecords()
{
    for (const QString &code : recordTypeCodes()) {
        Stmt stmt = prepare(u"SELECT 1 FROM "_s + quoteId(code) + u" LIMIT 1"_s);
        if (stmt->next())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Changes to the herd data

void Tdm::setStatementRules(StatementRules rules, void *context)
{
    m_rules = rules;
    m_rulesContext = context;
    m_denied.clear();
}

void Tdm::stampUnstamped()
{
    if (!m_unstamped || !m_connection || m_connection->inTransaction())
        return;
    Transaction transaction(*this);
    m_changes = 1; // what was committed without its stamp
    transaction.commit();
    m_unstamped = false;
}

void Tdm::emptyTable(const QString &table)
{
    // Row by row, as every delete of a whole record-type table here: the engine's progress
    // callback keeps being called through a table of millions of rows (the windows stay
    // painted), and the rows are counted as they go. Emptied in one step, a large table gave
    // neither for seconds.
    const qint64 seen = m_changes;
    const qint64 removed = prepare(u"DELETE FROM "_s + quoteId(table))->run();
    // An engine without the update hook counts the rows removed here.
    if (m_changes == seen && isHerdTable("main", table.toUtf8().constData()))
        m_changes += removed;
}

ChangeSource::ChangeSource(Tdm &dm, const QString &change, const QString &point)
    : m_dm(dm)
{
    m_dm.m_sources.append({change, point});
}

ChangeSource::~ChangeSource()
{
    m_dm.m_sources.removeLast();
}

// ---------------------------------------------------------------------------------------------

QString USADate(const QDate &s)
{
    return u"%1/%2/%3"_s.arg(s.month()).arg(s.day()).arg(s.year());
}

QString isoDate(const QDate &d)
{
    return QString::fromLatin1(storedDate(d));
}

QString SQLDate(const QDate &s)
{
    return u'\'' + isoDate(s) + u'\'';
}

} // namespace bm
