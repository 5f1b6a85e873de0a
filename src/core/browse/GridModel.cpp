#include "GridModel.h"

#include "CellText.h"
#include "DifWriter.h"
#include "Error.h"
#include "PgConnection.h"

#include <QDate>

#include <algorithm>
#include <optional>
#include <utility>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kNewRow = GridPager::kNewRow;

// Empty unless a bulk command of someone else is changing the herd data on a server: then the
// refusal naming who runs what.
QString bulkRefusal(Tdm &dm)
{
    auto *server = dynamic_cast<db::PgConnection *>(&dm.connection());
    return server ? server->bulkRefusal() : QString();
}

} // namespace

// ---------------------------------------------------------------------------------------------

GridModel::GridModel(Tdm &dm, QObject *parent)
    : QAbstractTableModel(parent)
    , m_dm(dm)
    , m_pager(dm)
{
    connect(&m_dm, &Tdm::browseReopenRequested, this, &GridModel::reopen);
    // Found while reading (in data() too): the re-read waits for the event loop.
    m_pager.onChangedElsewhere([this] {
        if (!std::exchange(m_rereadQueued, true))
            QMetaObject::invokeMethod(this, &GridModel::rereadChanged, Qt::QueuedConnection);
    });
    // An edit pending then is written or dropped first.
    connect(this, &GridModel::pendingChanged, this, &GridModel::rereadChanged,
            Qt::QueuedConnection);
}

GridModel::~GridModel() = default;

void GridModel::setQuery(const FilterQuery &query)
{
    beginResetModel();
    m_query = query;
    try {
        load();
    } catch (const Error &) {
        clearData();
        endResetModel();
        throw;
    }
    endResetModel();
}

void GridModel::reopen()
{
    if (m_query.table.isEmpty())
        return;
    // The display decimals stay with their columns.
    QHash<QString, int> decimals;
    for (auto it = m_decimals.cbegin(); it != m_decimals.cend(); ++it)
        decimals.insert(m_names.value(it.key()).toLower(), it.value());
    beginResetModel();
    try {
        load();
    } catch (const Error &e) {
        clearData();
        endResetModel();
        Q_EMIT reopenFailed(e.message());
        return;
    }
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        const auto it = decimals.constFind(m_names.at(i).toLower());
        if (it != decimals.constEnd())
            m_decimals.insert(int(i), it.value());
    }
    endResetModel();
}

void GridModel::rereadChanged()
{
    m_rereadQueued = false;
    if (!m_active || !m_pager.changedElsewhere() || m_pendingRow >= 0)
        return;
    Q_EMIT rowsChangedElsewhere();
    if (!m_ownerRereads && m_pager.changedElsewhere())
        reopen();
}

Error GridModel::changedRefusal(const QString &what) const
{
    return Error(u"Someone else added, changed or removed rows of table %1 after they were read: "
                 u"%2. The "
                 "grid shows the table as it now is."_s.arg(m_query.table, what));
}

void GridModel::close()
{
    beginResetModel();
    clearData();
    m_query = FilterQuery();
    endResetModel();
}

void GridModel::clearData()
{
    m_active = false;
    m_names.clear();
    m_codes.clear();
    m_decimals.clear();
    m_pager.clear();
    m_rowStmt.reset();
    dropPending();
}

QString GridModel::rowsStatement(const FilterQuery &query)
{
    return GridPager::rowsStatement(query);
}

QStringList GridModel::statements(const FilterQuery &query, bool lastPage, bool keysFirst)
{
    return GridPager::statements(query, lastPage, keysFirst);
}

void GridModel::load()
{
    clearData();
    GridPager::Columns columns = m_pager.open(m_query);
    m_rowStmt = m_dm.prepare(u"SELECT rowid, * FROM "_s + Tdm::quoteId(m_query.table)
                             + u" WHERE rowid = ?1"_s);
    m_names = std::move(columns.names);
    m_codes = std::move(columns.codes);
    m_active = true;
}

void GridModel::prepareRow(int position)
{
    if (position >= 0 && position < rowCount())
        m_pager.keyAt(position);
}

GridModel::Row GridModel::readRow(qint64 rowid) const
{
    Row row;
    db::Statement *stmt = m_rowStmt.get();
    if (!stmt)
        return row;
    stmt->bindInteger(1, rowid);
    if (stmt->step() == db::Step::Row) {
        const int columns = stmt->columnCount();
        row.reserve(columns - 1);
        for (int i = 1; i < columns; ++i)
            row << stmt->value(i);
    }
    stmt->reset();
    return row;
}

int GridModel::columnIndex(const QString &name) const
{
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        if (m_names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void GridModel::setDecimals(int column, int decimals)
{
    m_decimals.insert(column, decimals);
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, column), index(rowCount() - 1, column), {Qt::DisplayRole});
}

void GridModel::clearDecimals()
{
    m_decimals.clear();
}

// ---------------------------------------------------------------------------------------------

int GridModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return m_pager.count();
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        const int code = m_codes.value(column);
        const bool number = code == ftInteger || code == ftFloat;
        return QVariant::fromValue((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    QVariant value;
    if (index.row() == m_pendingRow && m_pending.contains(column)) {
        value = m_pending.value(column);
    } else if (const Row *r = row(index.row())) {
        value = r->value(column);
    }
    if (role == Qt::EditRole)
        return celltext::edit(m_codes.value(column), value);
    return celltext::display(m_codes.value(column), value, m_decimals.value(column, -1));
}

void GridModel::setReadOnly(bool readOnly, const QString &why)
{
    m_readOnly = readOnly;
    m_readOnlyWhy = why;
    dropPending();
}

bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (m_readOnly || role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()
        || index.column() >= columnCount())
        return false;
    int rowPos = index.row();
    const int column = index.column();
    QString error;
    const QVariant v = value.typeId() == QMetaType::QDate
                               ? QVariant(isoDate(value.toDate()))
                               : celltext::parse(m_codes.value(column), m_names.value(column),
                                                 value.toString(), &error);
    if (error.isEmpty()) {
        // A value that a save could not write is refused now, in the save's words.
        const QString typed = value.typeId() == QMetaType::QDate ? celltext::edit(ftDateTime, v)
                                                                 : value.toString();
        try {
            error = editRefusal(m_dm.home(), m_query.table, m_names.value(column), v, typed);
        } catch (const Error &e) {
            error = e.message();
        }
    }
    if (!error.isEmpty()) {
        Q_EMIT editRefused(error);
        return false;
    }
    try {
        rowPos = submitOtherRow(rowPos);
    } catch (const Error &e) {
        Q_EMIT editRefused(e.message());
        return false;
    }

    const Row *stored = m_pendingInsert && rowPos == m_pendingRow ? nullptr : row(rowPos);
    const QVariant current = stored ? stored->value(column) : QVariant();
    const bool same = (v.isNull() && current.isNull())
                      || (!v.isNull() && !current.isNull() && v == current);
    if (same && !(m_pendingInsert && rowPos == m_pendingRow)) {
        if (rowPos == m_pendingRow) {
            m_pending.remove(column);
            if (m_pending.isEmpty())
                dropPending();
            Q_EMIT dataChanged(index, index);
            Q_EMIT pendingChanged();
        }
        return true;
    }
    if (same && v.isNull())
        return true; // a new row keeps an empty cell empty
    if (m_pendingRow != rowPos)
        m_pendingBase = stored ? *stored : Row();
    m_pendingRow = rowPos;
    m_pending.insert(column, v);
    Q_EMIT dataChanged(index, index);
    Q_EMIT pendingChanged();
    return true;
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (m_readOnly)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_names.value(section);
    return QVariant();
}

// ---------------------------------------------------------------------------------------------

void GridModel::dropPending()
{
    m_pendingRow = -1;
    m_pendingInsert = false;
    m_pending.clear();
    m_pendingBase.clear();
}

QList<int> GridModel::pendingColumns() const
{
    QList<int> columns = m_pending.keys();
    std::sort(columns.begin(), columns.end());
    return columns;
}

QString GridModel::unchangedCondition(const Row &base, int first) const
{
    QString sql;
    for (qsizetype c = 0; c < base.size() && c < m_names.size(); ++c)
        sql += u" AND %1 IS NOT DISTINCT FROM ?%2"_s.arg(Tdm::quoteId(m_names.at(c))).arg(first++);
    return sql;
}

namespace {

// Columns of `a` and `b` that hold the same value.
qsizetype sameColumns(const QList<QVariant> &a, const QList<QVariant> &b)
{
    qsizetype same = 0;
    for (qsizetype c = 0; c < a.size() && c < b.size(); ++c) {
        const QVariant &x = a.at(c), &y = b.at(c);
        if ((x.isNull() && y.isNull()) || (!x.isNull() && !y.isNull() && x == y))
            ++same;
    }
    return same;
}

} // namespace

std::optional<std::pair<qint64, GridModel::Row>> GridModel::currentVersion(qint64 key,
                                                                           const Row &base) const
{
    if (base.isEmpty())
        return std::nullopt;
    // Four columns in five as they were: the same record, changed (another test day of the same
    // cow differs in more).
    const auto alike = [&](const Row &row) {
        return sameColumns(row, base) * 5 >= base.size() * 4;
    };
    const Row atKey = readRow(key);
    if (!atKey.isEmpty() && alike(atKey))
        return std::pair(key, atKey);
    // A record belongs to its cow (a herd record to its herd): the most alike row of those.
    int c = columnIndex(u"CowID"_s);
    if (c < 0)
        c = columnIndex(u"HerdCode"_s);
    if (c < 0 || c >= base.size())
        return std::nullopt;
    Stmt stmt = m_dm.prepare(
            u"SELECT rowid, * FROM %1 WHERE %2 IS NOT DISTINCT FROM ?1 LIMIT 1000"_s.arg(
                    Tdm::quoteId(m_query.table), Tdm::quoteId(m_names.at(c))));
    stmt->bindValue(1, base.at(c));
    std::optional<std::pair<qint64, Row>> best;
    qsizetype bestSame = -1;
    while (stmt->next()) {
        Row row;
        for (int i = 1; i < stmt->columnCount(); ++i)
            row << stmt->value(i);
        const qsizetype same = sameColumns(row, base);
        if (same > bestSame && alike(row)) {
            bestSame = same;
            best = std::pair(stmt->integer(0), row);
        }
    }
    return best;
}

QString GridModel::differences(const Row &before, const Row &now) const
{
    QStringList changes;
    for (qsizetype c = 0; c < before.size() && c < now.size() && c < m_names.size(); ++c) {
        const QVariant &x = before.at(c), &y = now.at(c);
        if ((x.isNull() && y.isNull()) || (!x.isNull() && !y.isNull() && x == y))
            continue;
        const auto shown = [&](const QVariant &v) {
            const QString text
                    = celltext::display(m_codes.value(int(c)), v, m_decimals.value(int(c), -1));
            return text.isEmpty() ? u"empty"_s : text;
        };
        changes << u"%1 %2, now %3"_s.arg(m_names.at(c), shown(x), shown(y));
    }
    return changes.join(u"; "_s);
}

QString GridModel::pendingText() const
{
    QStringList typed;
    for (int c : pendingColumns())
        typed << m_names.value(c) + u' ' + celltext::edit(m_codes.value(c), m_pending.value(c));
    return typed.join(u"; "_s);
}

void GridModel::submitRow()
{
    if (m_pendingRow < 0)
        return;
    const int position = m_pendingRow;

    if (m_pendingInsert && m_pending.isEmpty()) {
        revertRow();
        return;
    }
    // While someone else's bulk command changes the herd data, the row waits with what was
    // typed: the write would wait for that command, and land in the data it replaces.
    if (const QString busy = bulkRefusal(m_dm); !busy.isEmpty())
        throw Error(busy);
    // The order of the rows is fixed before anything changes, so an edited row keeps its place.
    m_pager.keepShownKey(position, false);

    const QList<int> columns = pendingColumns();
    const QString sql = writeStatement(columns);
    qint64 key = 0;
    try {
        key = m_pager.keyAt(position).value_or(kNewRow);
    } catch (const Error &) {
        revertRow();
        throw;
    }
    QString failure;
    bool conflict = false;
    const qint64 written = writePending(sql, columns, key, conflict, failure);
    if (conflict)
        refuseConflict(position, key, m_pendingBase, false);
    if (!failure.isEmpty()) {
        revertRow();
        throw Error(failure);
    }
    m_pager.placeRow(position, key, written, readRow(written));
    dropPending();
    Q_EMIT dataChanged(index(position, 0), index(position, columnCount() - 1));
    Q_EMIT pendingChanged();
}

QString GridModel::writeStatement(const QList<int> &columns) const
{
    const QString table = Tdm::quoteId(m_query.table);
    if (m_pendingInsert) {
        QStringList names, marks;
        for (int c : columns) {
            names << Tdm::quoteId(m_names.at(c));
            marks << u"?%1"_s.arg(marks.size() + 1);
        }
        return u"INSERT INTO %1 (%2) VALUES (%3) RETURNING rowid"_s.arg(table, names.join(u", "_s),
                                                                        marks.join(u", "_s));
    }
    QStringList sets;
    for (int c : columns)
        sets << Tdm::quoteId(m_names.at(c)) + u" = ?%1"_s.arg(sets.size() + 1);
    // The row's key comes back: on a server it is the row's place, which an update moves.
    // Only a row that still holds what the editor started from is written.
    return u"UPDATE %1 SET %2 WHERE rowid = ?%3%4 RETURNING rowid"_s.arg(
            table, sets.join(u", "_s), QString::number(columns.size() + 1),
            unchangedCondition(m_pendingBase, int(columns.size()) + 2));
}

qint64 GridModel::writePending(const QString &sql, const QList<int> &columns, qint64 key,
                               bool &conflict, QString &failure)
{
    try {
        // An edit is a change of the herd data like any other: committed with its stamp, so
        // undo knows of it.
        const ChangeSource source(
                m_dm, (m_pendingInsert ? u"Insert into table %1"_s : u"Edit in table %1"_s)
                              .arg(m_query.table));
        std::optional<Transaction> transaction;
        if (!m_dm.inTransaction())
            transaction.emplace(m_dm);
        Stmt stmt = m_dm.prepare(sql);
        int i = 1;
        for (int c : columns)
            stmt->bindValue(i++, m_pending.value(c));
        if (!m_pendingInsert) {
            stmt->bindInteger(i++, key);
            for (const QVariant &value : std::as_const(m_pendingBase))
                stmt->bindValue(i++, value);
        }
        const db::Step step = stmt->step();
        if (step == db::Step::Refused) {
            failure = stmt->refusal();
            return key;
        }
        if (step == db::Step::Row)
            key = stmt->integer(0);
        else if (!m_pendingInsert)
            conflict = true; // someone else changed or removed the row since it was read
        stmt.reset();
        if (transaction)
            transaction->commit();
    } catch (const Error &e) {
        failure = e.message();
    }
    return key;
}

void GridModel::refuseConflict(int position, qint64 key, const Row base, bool deleting)
{
    std::optional<std::pair<qint64, Row>> now;
    try {
        now = currentVersion(key, base);
    } catch (const Error &) {
        // Not found is said as removed: nothing was written either way.
    }
    const QString table = m_query.table;
    if (now) {
        // The row shows as it now is, in its place; typed values stay pending on it.
        m_pager.placeRow(position, key, now->first, now->second);
        if (position == m_pendingRow)
            m_pendingBase = now->second;
        Q_EMIT dataChanged(index(position, 0), index(position, columnCount() - 1));
        Q_EMIT pendingChanged();
        const QString what = differences(base, now->second);
        if (deleting)
            throw Error(u"Someone else changed this row of table %1 after it was read (%2): it "
                        "was not deleted. The grid shows it as it now is."_s.arg(table, what));
        throw Error(u"Someone else changed this row of table %1 after you started editing it "
                    "(%2): your edit was not written, so nothing of theirs was overwritten. The "
                    "grid shows the row as it now is, with what you typed back in the editor: "
                    "leave the row to write it over their values, or press Escape twice to drop "
                    "it."_s.arg(table, what));
    }
    const QString typed = deleting ? QString() : pendingText();
    try {
        m_pager.ensureKeys(); // the row leaves its place in the order of every row
    } catch (const Error &) {
    }
    beginRemoveRows(QModelIndex(), position, position);
    m_pager.removeRow(position, key);
    if (position == m_pendingRow)
        dropPending();
    else if (m_pendingRow > position)
        --m_pendingRow;
    endRemoveRows();
    Q_EMIT pendingChanged();
    if (deleting)
        throw Error(u"Someone else had already removed this row of table %1."_s.arg(table));
    throw Error(u"Someone else removed this row of table %1 after you started editing it: your "
                "edit was not written. What you typed: %2."_s.arg(table, typed));
}

void GridModel::revertRow()
{
    if (m_pendingRow < 0)
        return;
    const int position = m_pendingRow;
    if (m_pendingInsert) {
        beginRemoveRows(QModelIndex(), position, position);
        m_pager.removeRow(position, kNewRow);
        dropPending();
        endRemoveRows();
    } else {
        dropPending();
        Q_EMIT dataChanged(index(position, 0), index(position, columnCount() - 1));
    }
    Q_EMIT pendingChanged();
}

int GridModel::submitOtherRow(int position)
{
    if (m_pendingRow < 0 || m_pendingRow == position)
        return position;
    // Writing (or dropping) the other row may remove it, which moves the rows below it up.
    const int pending = m_pendingRow;
    const int before = rowCount();
    try {
        submitRow();
    } catch (const Error &) {
        if (rowCount() < before && pending < position)
            --position;
        throw;
    }
    return rowCount() < before && pending < position ? position - 1 : position;
}

void GridModel::insertRowAt(int position)
{
    if (!m_active)
        throw Error(u"No table is open"_s);
    if (m_readOnly)
        throw Error(m_readOnlyWhy);
    position = submitOtherRow(position);
    submitRow();
    try {
        position = m_pager.newRowPlace(position);
    } catch (const Error &) {
        if (!m_pager.changedElsewhere())
            throw;
        throw changedRefusal(u"no row was added"_s);
    }
    beginInsertRows(QModelIndex(), position, position);
    m_pager.insertNewRow(position);
    m_pendingRow = position;
    m_pendingInsert = true;
    m_pending.clear();
    endInsertRows();
    Q_EMIT pendingChanged();
}

void GridModel::deleteRow(int position)
{
    if (position < 0 || position >= rowCount())
        return;
    if (m_readOnly)
        throw Error(m_readOnlyWhy);
    if (position == m_pendingRow && m_pendingInsert) {
        revertRow();
        return;
    }
    position = submitOtherRow(position);
    if (const QString busy = bulkRefusal(m_dm); !busy.isEmpty())
        throw Error(busy);
    try {
        m_pager.keepShownKey(position, true);
    } catch (const Error &) {
        if (!m_pager.changedElsewhere())
            throw;
        throw changedRefusal(u"nothing was deleted"_s);
    }
    // The order read again no longer reaches the row where others removed rows meanwhile.
    if (position >= m_pager.count())
        throw Error(u"Someone else removed rows of table %1 after they were read: nothing was "
                    "deleted."_s.arg(m_query.table));
    const qint64 key = m_pager.orderKey(position);
    // Only a row that still holds what the grid shows is deleted.
    const Row *shown = row(position);
    const Row base = shown ? *shown : Row();
    {
        const ChangeSource source(m_dm, u"Delete in table %1"_s.arg(m_query.table));
        std::optional<Transaction> transaction;
        if (!m_dm.inTransaction())
            transaction.emplace(m_dm);
        Stmt stmt = m_dm.prepare(u"DELETE FROM "_s + Tdm::quoteId(m_query.table)
                                 + u" WHERE rowid = ?1"_s + unchangedCondition(base, 2));
        stmt->bindInteger(1, key);
        int i = 2;
        for (const QVariant &value : base)
            stmt->bindValue(i++, value);
        const qint64 deleted = stmt->run();
        stmt.reset();
        if (transaction)
            transaction->commit();
        if (deleted == 0)
            refuseConflict(position, key, base, true);
    }
    beginRemoveRows(QModelIndex(), position, position);
    m_pager.removeRow(position, key);
    if (position == m_pendingRow)
        dropPending();
    endRemoveRows();
    Q_EMIT pendingChanged();
}

} // namespace bm
