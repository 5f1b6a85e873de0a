// The SQLite side of Tdm: the hooks that count the changes to the herd data, the authorizer
// that holds a user's script to the statement rules, and the data generation kept in the file.
#include "DataStamp.h"
#include "Error.h"
#include "RecordTypes.h"
#include "SqliteConnection.h"
#include "Tdm.h"

#include <sqlite3.h>

#include <array>
#include <cstring>

namespace bm {

using namespace Qt::StringLiterals;

sqlite3 *Tdm::handle() const
{
    return db::sqliteHandle(connection());
}

// The tables of the herd data: one per record type. MergeCow, the generation and temporary
// tables are the program's own. On the path of every row an import writes: a table of three
// digits is looked up by its number.
bool Tdm::isHerdTable(const char *db, const char *table)
{
    if (!table || !db || std::strcmp(db, "main") != 0)
        return false;
    static const std::array<bool, 1000> codes = [] {
        std::array<bool, 1000> set{};
        for (const QString &code : recordTypeCodes())
            set[size_t(code.toInt())] = true;
        return set;
    }();
    const auto digit = [](char c) {
        return c >= '0' && c <= '9';
    };
    if (!digit(table[0]) || !digit(table[1]) || !digit(table[2]) || table[3] != '\0')
        return false;
    return codes[size_t((table[0] - '0') * 100 + (table[1] - '0') * 10 + (table[2] - '0'))];
}

namespace {

// SQLite's action code as the statement rules see it. Temporary tables, views and indexes are
// "Other": a script may make its own.
Tdm::StatementAction statementAction(int action)
{
    using A = Tdm::StatementAction;
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return A::AttachFile;
    case SQLITE_PRAGMA:
        return A::Pragma;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_ANALYZE:
        return A::ChangeSchema;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return A::WriteRows;
    default:
        return A::Other;
    }
}

} // namespace

void Tdm::trackChanges()
{
    m_changes = 0;
    m_stamped = false;
    m_unstamped = false;
    sqlite3 *h = handle();
    sqlite3_update_hook(h, &Tdm::onUpdate, this);
    sqlite3_commit_hook(h, &Tdm::onCommit, this);
    sqlite3_rollback_hook(h, &Tdm::onRollback, this);
    static_cast<db::SqliteConnection &>(*m_connection).setAuthorizer(&Tdm::authorize, this);
}

void Tdm::onUpdate(void *self, int, const char *db, const char *table, qint64)
{
    if (isHerdTable(db, table))
        ++static_cast<Tdm *>(self)->m_changes;
}

int Tdm::onCommit(void *self)
{
    auto *dm = static_cast<Tdm *>(self);
    if (dm->m_changes > 0 && !dm->m_stamped)
        dm->m_unstamped = true;
    if (dm->m_stamped && !dm->m_stampPoint.isEmpty())
        ++dm->m_pointStamps[dm->m_stampPoint];
    dm->m_changes = 0;
    dm->m_stamped = false;
    return 0; // the commit goes ahead
}

void Tdm::onRollback(void *self)
{
    auto *dm = static_cast<Tdm *>(self);
    dm->m_changes = 0;
    dm->m_stamped = false;
}

int Tdm::authorize(void *self, int action, const char *a, const char *b, const char *db,
                   const char *)
{
    auto *dm = static_cast<Tdm *>(self);
    if (dm->m_rules) {
        QString why;
        if (!dm->m_rules(dm->m_rulesContext, statementAction(action), a, b, why)) {
            dm->m_denied = why;
            return SQLITE_DENY;
        }
    }
    // A delete of a whole record-type table would otherwise empty it at once, unseen by the
    // update hook and without a call of the progress callback however long it takes. Dropping a
    // table asks about a delete of it right after the drop: that one goes ahead.
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
        dm->m_dropping = QByteArray(a ? a : "");
        return SQLITE_OK;
    case SQLITE_DELETE: {
        if (!isHerdTable(db ? db : "main", a))
            return SQLITE_OK;
        const bool dropped = dm->m_dropping == a;
        dm->m_dropping.clear();
        return dropped ? SQLITE_OK : SQLITE_IGNORE;
    }
    default:
        dm->m_dropping.clear();
        return SQLITE_OK;
    }
}

void Tdm::untrackChanges()
{
    sqlite3 *h = handle();
    sqlite3_update_hook(h, nullptr, nullptr);
    sqlite3_commit_hook(h, nullptr, nullptr);
    sqlite3_rollback_hook(h, nullptr, nullptr);
    static_cast<db::SqliteConnection &>(*m_connection).setAuthorizer(nullptr, nullptr);
}

UncountedChanges::UncountedChanges(Tdm &dm)
    : m_dm(dm)
{
    sqlite3_update_hook(m_dm.handle(), nullptr, nullptr);
}

UncountedChanges::~UncountedChanges()
{
    sqlite3_update_hook(m_dm.handle(), &Tdm::onUpdate, &m_dm);
    m_dm.m_changes = 0;
}

void Tdm::stampChanges()
{
    // The data generation is kept for the undo states of Tembra.db; a server keeps none.
    if (m_changes == 0 || m_stamped || connection().engine() != db::Engine::SQLite)
        return;
    const auto &[change, point]
            = m_sources.isEmpty() ? std::pair<QString, QString>() : m_sources.constLast();
    const int rc = writeStamp(handle(), change.isEmpty() ? u"a change"_s : change, point);
    if (rc != SQLITE_OK) {
        const QString words = QString::fromUtf8(sqlite3_errmsg(handle()));
        if (db::isDatabaseFailure(rc))
            throw DatabaseError(db::databaseFailureCause(rc, handle()), words);
        throw Error(u"Cannot write the data generation of the herd database: %1"_s.arg(words));
    }
    m_stamped = true;
    m_stampPoint = point;
}

DataStamp Tdm::dataStamp()
{
    stampUnstamped();
    QString why;
    const std::optional<DataStamp> stamp = readStamp(handle(), &why);
    if (!stamp)
        throw Error(u"Cannot read the data generation of the herd database: %1"_s.arg(why));
    return *stamp;
}

} // namespace bm
