#include "GridModel.h"

#include "CellText.h"
#include "DifWriter.h"
#include "Error.h"
#include "PgConnection.h"

#include <QDate>

#include <algorithm>

#include <limits>
#include <optional>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

// Rows read at a time, and the rows kept in memory before the cache starts afresh.
constexpr int kPage = 128;
constexpr qsizetype kCacheLimit = 64 * kPage;
// Rows from the end read in the reverse order before the whole order is read instead.
constexpr qint64 kTailRows = 8 * kPage;
// The key of a new row that is not yet in the table.
constexpr qint64 kNewRow = std::numeric_limits<qint64>::min();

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
{
    connect(&m_dm, &Tdm::browseReopenRequested, this, &GridModel::reopen);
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
    m_count = 0;
    m_keys.clear();
    m_keysComplete = false;
    m_tail.clear();
    m_cache.clear();
    m_rowStmt.reset();
    m_pageStmt.reset();
    m_order.reset();
    m_orderKept = true;
    m_orderPages.clear();
    m_moved.clear();
    dropPending();
}

namespace {

QString orderClause(const FilterQuery &q)
{
    // rowid breaks ties, so every read of the statement gives one and the same order.
    if (q.sortColumn.isEmpty())
        return u"ORDER BY rowid"_s;
    return u"ORDER BY "_s + q.orderTerm(q.descending) + u", rowid"_s;
}

QString countStatement(const FilterQuery &q)
{
    return u"SELECT count(*) FROM "_s + Tdm::quoteId(q.table) + u' ' + q.where;
}

QString firstPageStatement(const FilterQuery &q)
{
    return u"SELECT rowid, * FROM "_s + Tdm::quoteId(q.table) + u' ' + q.where + orderClause(q)
           + u" LIMIT %1"_s.arg(kPage);
}

// The rowids of the first page only: on a server, sorting the keys of every row costs far less
// than sorting whole rows, and the page's rows are then read by their keys.
QString firstKeysStatement(const FilterQuery &q)
{
    return u"SELECT rowid FROM "_s + Tdm::quoteId(q.table) + u' ' + q.where + orderClause(q)
           + u" LIMIT %1"_s.arg(kPage);
}

QString keysStatement(const FilterQuery &q)
{
    return u"SELECT rowid FROM "_s + Tdm::quoteId(q.table) + u' ' + q.where + orderClause(q);
}

// The order of the statement turned round: every term the other way, so the last rows come
// first, in exactly the reverse of the statement's order (NULLs and ties included).
QString reverseOrderClause(const FilterQuery &q)
{
    if (q.sortColumn.isEmpty())
        return u"ORDER BY rowid DESC"_s;
    return u"ORDER BY "_s + q.orderTerm(!q.descending) + u", rowid DESC"_s;
}

// The rowids of the last `count` rows, last first.
QString tailStatement(const FilterQuery &q, int count)
{
    return u"SELECT rowid FROM "_s + Tdm::quoteId(q.table) + u' ' + q.where + reverseOrderClause(q)
           + u" LIMIT %1"_s.arg(count);
}

} // namespace

QString GridModel::rowsStatement(const FilterQuery &query)
{
    return u"SELECT * FROM "_s + Tdm::quoteId(query.table) + u' ' + query.where
           + orderClause(query);
}

QStringList GridModel::statements(const FilterQuery &query, bool lastPage, bool keysFirst)
{
    QStringList list{countStatement(query),
                     keysFirst ? firstKeysStatement(query) : firstPageStatement(query)};
    if (lastPage)
        list << tailStatement(query, kPage);
    return list;
}

void GridModel::load()
{
    clearData();
    const QString table = Tdm::quoteId(m_query.table);

    Stmt count = m_dm.prepare(countStatement(m_query));
    if (!count->next())
        throw Error(u"The count of rows gave no answer"_s);
    const qint64 n = count->integer(0);
    count.reset();
    if (n > std::numeric_limits<int>::max() - 1)
        throw Error(u"The table %1 has too many rows to show"_s.arg(m_query.table));

    if (m_dm.connection().engine() == db::Engine::PostgreSQL) {
        // The first page's keys, then its rows by their keys.
        Stmt first = m_dm.prepare(firstKeysStatement(m_query));
        std::vector<qint64> keys;
        while (first->next())
            keys.push_back(first->integer(0));
        first.reset();
        readRows(keys);
        const db::Statement *page = m_pageStmt.get();
        for (int i = 1; i < page->columnCount(); ++i) {
            m_names << page->columnName(i);
            m_codes << fieldTypeCode(page->columnKind(i));
        }
        m_rowStmt = m_dm.prepare(u"SELECT rowid, * FROM "_s + table + u" WHERE rowid = ?1"_s);
        m_count = int(n);
        m_keys = std::move(keys);
        m_keysComplete = qint64(m_keys.size()) >= n;
        m_active = true;
        return;
    }

    Stmt first = m_dm.prepare(firstPageStatement(m_query));
    const int columns = first->columnCount();
    QStringList names;
    QList<int> codes;
    for (int i = 1; i < columns; ++i) {
        names << first->columnName(i);
        codes << fieldTypeCode(first->columnKind(i));
    }
    std::vector<qint64> keys;
    QHash<qint64, Row> cache;
    while (first->next()) {
        const qint64 rowid = first->integer(0);
        Row row;
        row.reserve(columns - 1);
        for (int i = 1; i < columns; ++i)
            row << first->value(i);
        keys.push_back(rowid);
        cache.insert(rowid, row);
    }
    first.reset();

    m_rowStmt = m_dm.prepare(u"SELECT rowid, * FROM "_s + table + u" WHERE rowid = ?1"_s);
    m_names = names;
    m_codes = codes;
    m_count = int(n);
    m_keys = std::move(keys);
    m_keysComplete = qint64(m_keys.size()) >= n;
    m_cache = std::move(cache);
    m_active = true;
}

void GridModel::keepShownKey(int position, bool everyKey)
{
    const std::optional<qint64> shown = knownKey(position);
    if (everyKey || !openOrder())
        ensureKeys();
    // Read now, the order may have lost the row the grid shows there, changed or removed by
    // someone else since: the write is meant for that row all the same.
    if (shown)
        setKeyAt(position, *shown);
}

int GridModel::knownRow(qint64 key) const
{
    const auto at = std::find(m_keys.begin(), m_keys.end(), key);
    if (at != m_keys.end())
        return int(at - m_keys.begin());
    if (m_keysComplete)
        return -1;
    const auto tail = std::find(m_tail.begin(), m_tail.end(), key);
    return tail == m_tail.end() ? -1 : m_count - 1 - int(tail - m_tail.begin());
}

void GridModel::prepareRow(int position)
{
    if (position >= 0 && position < rowCount())
        keyAt(position);
}

bool GridModel::rowIsCheap(int position) const
{
    if (m_keysComplete || position < 0 || size_t(position) < m_keys.size())
        return true;
    // With the engine's ordered keys open, any row costs a page.
    return m_count - position <= qsizetype(m_tail.size()) || m_order != nullptr;
}

std::optional<qint64> GridModel::knownKey(int position) const
{
    if (position < 0 || position >= rowCount())
        return std::nullopt;
    if (m_keysComplete || size_t(position) < m_keys.size()) {
        if (size_t(position) >= m_keys.size() || m_keys[size_t(position)] == kNewRow)
            return std::nullopt;
        return m_keys[size_t(position)];
    }
    const auto moved = m_moved.constFind(position);
    if (moved != m_moved.constEnd())
        return moved.value();
    const qint64 fromEnd = qint64(m_count) - position; // 1 for the last row
    if (fromEnd >= 1 && fromEnd <= qint64(m_tail.size()))
        return m_tail[size_t(fromEnd - 1)];
    const auto page = m_orderPages.constFind(position / kPage);
    if (page != m_orderPages.constEnd()) {
        const size_t i = size_t(position % kPage);
        if (i < page->size())
            return (*page)[i];
    }
    return std::nullopt;
}

bool GridModel::openOrder() const
{
    if (m_order)
        return true;
    if (!m_orderKept)
        return false;
    m_order = m_dm.connection().keyOrder(keysStatement(m_query));
    m_orderKept = m_order != nullptr;
    return m_orderKept;
}

void GridModel::setKeyAt(int position, qint64 key)
{
    if (m_keysComplete || size_t(position) < m_keys.size())
        m_keys[size_t(position)] = key;
    else
        m_moved.insert(position, key);
}

std::optional<qint64> GridModel::keyAt(int position) const
{
    if (const std::optional<qint64> known = knownKey(position))
        return known;
    if (m_keysComplete)
        return std::nullopt;
    // A row near the end is read in the reverse order, a page or a few at a time: a jump to the
    // end of a large sorted table costs no more than its first page did.
    // Once the engine's order is open it alone says where rows are: a statement read now could
    // see edits made since, which moved rows there.
    const qint64 fromEnd = qint64(m_count) - position; // 1 for the last row
    if (fromEnd <= kTailRows && !m_order) {
        readTail(int(std::min<qint64>(kTailRows, (fromEnd + kPage - 1) / kPage * kPage)));
        if (fromEnd <= qint64(m_tail.size()))
            return m_tail[size_t(fromEnd - 1)];
    }
    // Anywhere else a page of the engine's ordered keys, where it keeps them.
    if (openOrder()) {
        const int page = position / kPage;
        if (m_orderPages.size() >= kCacheLimit / kPage)
            m_orderPages.clear();
        std::vector<qint64> keys;
        keys.reserve(kPage);
        try {
            m_order->read(qint64(page) * kPage, kPage, keys);
        } catch (const Error &) {
            // The order is gone (a transaction it was opened in rolled back): the next read
            // opens it again.
            m_order.reset();
            m_orderPages.clear();
            throw;
        }
        m_orderPages.insert(page, std::move(keys));
        return knownKey(position);
    }
    // Else the whole order is read once.
    ensureKeys();
    if (size_t(position) >= m_keys.size())
        return std::nullopt;
    return m_keys[size_t(position)];
}

void GridModel::readTail(int count) const
{
    Stmt stmt = m_dm.prepare(tailStatement(m_query, count));
    std::vector<qint64> keys;
    keys.reserve(size_t(count));
    while (stmt->next())
        keys.push_back(stmt->integer(0));
    m_tail = std::move(keys);
}

void GridModel::ensureKeys() const
{
    if (m_keysComplete)
        return;
    if (openOrder()) {
        // The whole order as it stood when it was opened, in batches, with the keys that edits
        // gave rows since.
        constexpr int kBatch = 16384;
        std::vector<qint64> keys;
        keys.reserve(size_t(m_count));
        for (qint64 at = 0;; at += kBatch) {
            const size_t before = keys.size();
            m_order->read(at, kBatch, keys);
            if (keys.size() - before < size_t(kBatch))
                break;
        }
        for (size_t i = 0; i < m_keys.size() && i < keys.size(); ++i)
            keys[i] = m_keys[i];
        for (auto it = m_moved.cbegin(); it != m_moved.cend(); ++it) {
            if (size_t(it.key()) < keys.size())
                keys[size_t(it.key())] = it.value();
        }
        m_keys = std::move(keys);
        m_keysComplete = true;
        m_tail.clear();
        m_orderPages.clear();
        const_cast<QHash<int, qint64> &>(m_moved).clear();
        return;
    }
    Stmt stmt = m_dm.prepare(keysStatement(m_query));
    std::vector<qint64> keys;
    keys.reserve(size_t(m_count));
    while (stmt->next())
        keys.push_back(stmt->integer(0));
    m_keys = std::move(keys);
    m_keysComplete = true;
    m_tail.clear();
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

void GridModel::readRows(const std::vector<qint64> &keys) const
{
    if (!m_pageStmt) {
        QStringList marks;
        for (int i = 1; i <= kPage; ++i)
            marks << u"?%1"_s.arg(i);
        m_pageStmt = m_dm.prepare(u"SELECT rowid, * FROM "_s + Tdm::quoteId(m_query.table)
                                  + u" WHERE rowid IN ("_s + marks.join(u", "_s) + u')');
    }
    db::Statement *stmt = m_pageStmt.get();
    const int columns = stmt->columnCount();
    for (size_t at = 0; at < keys.size(); at += kPage) {
        const size_t n = std::min(keys.size() - at, size_t(kPage));
        for (int i = 0; i < kPage; ++i) {
            if (size_t(i) < n)
                stmt->bindInteger(i + 1, keys[at + size_t(i)]);
            else
                stmt->bindNull(i + 1);
        }
        while (stmt->step() == db::Step::Row) {
            Row row;
            row.reserve(columns - 1);
            for (int i = 1; i < columns; ++i)
                row << stmt->value(i);
            m_cache.insert(stmt->integer(0), row);
        }
        stmt->reset();
        // A row that is gone shows empty, and is not asked for again.
        for (size_t i = 0; i < n; ++i) {
            if (!m_cache.contains(keys[at + i]))
                m_cache.insert(keys[at + i], Row());
        }
    }
}

void GridModel::fetchAround(int position) const
{
    if (m_cache.size() > kCacheLimit)
        m_cache.clear();
    // The page around the row, of the rows whose place is known without reading more.
    const int start = position / kPage * kPage;
    const int end = std::min(start + kPage, rowCount());
    std::vector<qint64> wanted;
    for (int p = start; p < end; ++p) {
        if (!rowIsCheap(p))
            continue;
        const std::optional<qint64> key = keyAt(p);
        if (key && *key != kNewRow && !m_cache.contains(*key))
            wanted.push_back(*key);
    }
    // One statement for the page: on a server one round trip instead of one a row.
    readRows(wanted);
}

const GridModel::Row *GridModel::row(int position) const
{
    if (!m_active || position < 0 || position >= rowCount())
        return nullptr;
    std::optional<qint64> key;
    if (m_readsHeld) {
        key = knownKey(position); // only what is known without reading
    } else {
        try {
            key = keyAt(position);
        } catch (const Error &) {
            return nullptr; // the table cannot be read now; the cells show empty
        }
    }
    if (!key || *key == kNewRow)
        return nullptr;
    auto it = m_cache.constFind(*key);
    if (it == m_cache.constEnd() && m_readsHeld)
        return nullptr;
    if (it == m_cache.constEnd()) {
        fetchAround(position);
        it = m_cache.constFind(*key);
    }
    return it == m_cache.constEnd() ? nullptr : &it.value();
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
    return m_keysComplete ? int(m_keys.size()) : m_count;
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
    const QString table = Tdm::quoteId(m_query.table);

    if (m_pendingInsert && m_pending.isEmpty()) {
        revertRow();
        return;
    }
    // While someone else's bulk command changes the herd data, the row waits with what was
    // typed: the write would wait for that command, and land in the data it replaces.
    if (const QString busy = bulkRefusal(m_dm); !busy.isEmpty())
        throw Error(busy);
    // The order of the rows is fixed before anything changes, so an edited row keeps its place.
    keepShownKey(position, false);

    QList<int> columns = m_pending.keys();
    std::sort(columns.begin(), columns.end());
    QString sql;
    if (m_pendingInsert) {
        QStringList names, marks;
        for (int c : std::as_const(columns)) {
            names << Tdm::quoteId(m_names.at(c));
            marks << u"?%1"_s.arg(marks.size() + 1);
        }
        sql = u"INSERT INTO %1 (%2) VALUES (%3) RETURNING rowid"_s.arg(table, names.join(u", "_s),
                                                                       marks.join(u", "_s));
    } else {
        QStringList sets;
        for (int c : std::as_const(columns))
            sets << Tdm::quoteId(m_names.at(c)) + u" = ?%1"_s.arg(sets.size() + 1);
        // The row's key comes back: on a server it is the row's place, which an update moves.
        // Only a row that still holds what the editor started from is written.
        sql = u"UPDATE %1 SET %2 WHERE rowid = ?%3%4 RETURNING rowid"_s.arg(
                table, sets.join(u", "_s), QString::number(columns.size() + 1),
                unchangedCondition(m_pendingBase, int(columns.size()) + 2));
    }

    QString failure;
    bool conflict = false;
    qint64 key = 0;
    try {
        key = keyAt(position).value_or(kNewRow);
    } catch (const Error &) {
        revertRow();
        throw;
    }
    const qint64 oldKey = key;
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
        for (int c : std::as_const(columns))
            stmt->bindValue(i++, m_pending.value(c));
        if (!m_pendingInsert) {
            stmt->bindInteger(i++, key);
            for (const QVariant &value : std::as_const(m_pendingBase))
                stmt->bindValue(i++, value);
        }
        const db::Step step = stmt->step();
        if (step == db::Step::Refused) {
            failure = stmt->refusal();
        } else {
            if (step == db::Step::Row)
                key = stmt->integer(0);
            else if (!m_pendingInsert)
                conflict = true; // someone else changed or removed the row since it was read
            stmt.reset();
            if (transaction)
                transaction->commit();
        }
    } catch (const Error &e) {
        failure = e.message();
    }

    if (conflict)
        refuseConflict(position, key, m_pendingBase, false);
    if (!failure.isEmpty()) {
        revertRow();
        throw Error(failure);
    }
    if (oldKey != key)
        m_cache.remove(oldKey);
    setKeyAt(position, key);
    m_cache.insert(key, readRow(key));
    dropPending();
    Q_EMIT dataChanged(index(position, 0), index(position, columnCount() - 1));
    Q_EMIT pendingChanged();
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
        if (now->first != key)
            m_cache.remove(key);
        setKeyAt(position, now->first);
        m_cache.insert(now->first, now->second);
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
        ensureKeys(); // the row leaves its place in the order of every row
    } catch (const Error &) {
    }
    beginRemoveRows(QModelIndex(), position, position);
    if (size_t(position) < m_keys.size())
        m_keys.erase(m_keys.begin() + position);
    if (!m_keysComplete)
        --m_count;
    m_cache.remove(key);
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
        m_keys.erase(m_keys.begin() + position);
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
    ensureKeys();
    position = qBound(0, position, int(m_keys.size()));
    beginInsertRows(QModelIndex(), position, position);
    m_keys.insert(m_keys.begin() + position, kNewRow);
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
    keepShownKey(position, true);
    const qint64 key = m_keys[size_t(position)];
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
    m_keys.erase(m_keys.begin() + position);
    m_cache.remove(key);
    if (position == m_pendingRow)
        dropPending();
    endRemoveRows();
    Q_EMIT pendingChanged();
}

} // namespace bm
