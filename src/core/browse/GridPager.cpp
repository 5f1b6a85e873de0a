#include "GridPager.h"

#include "Error.h"

#include <algorithm>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

// Rows read at a time, and the rows kept in memory before the cache starts afresh.
constexpr int kPage = 128;
constexpr qsizetype kCacheLimit = 64 * kPage;
// Rows from the end read in the reverse order before the whole order is read instead.
constexpr qint64 kTailRows = 8 * kPage;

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

// The rowids of the last `count` rows, last first. With `counted`, each comes with the count of
// every row of the statement, taken in the same statement and so from the same rows: where
// others change rows meanwhile, the last rows are placed from the end of that count.
QString tailStatement(const FilterQuery &q, int count, bool counted)
{
    const QString table = Tdm::quoteId(q.table);
    const QString total
            = counted ? u", (SELECT count(*) FROM "_s + table + u' ' + q.where + u')' : QString();
    return u"SELECT rowid"_s + total + u" FROM "_s + table + u' ' + q.where + reverseOrderClause(q)
           + u" LIMIT %1"_s.arg(count);
}

} // namespace

GridPager::GridPager(Tdm &dm)
    : m_dm(dm)
{}

GridPager::~GridPager() = default;

QString GridPager::rowsStatement(const FilterQuery &query)
{
    return u"SELECT * FROM "_s + Tdm::quoteId(query.table) + u' ' + query.where
           + orderClause(query);
}

QStringList GridPager::statements(const FilterQuery &query, bool lastPage, bool keysFirst)
{
    QStringList list{countStatement(query),
                     keysFirst ? firstKeysStatement(query) : firstPageStatement(query)};
    if (lastPage)
        list << tailStatement(query, kPage, keysFirst);
    return list;
}

void GridPager::clear()
{
    m_query = FilterQuery();
    m_count = 0;
    m_keysFirst = false;
    m_keys.clear();
    m_keysComplete = false;
    m_tail.clear();
    m_cache.clear();
    m_pageStmt.reset();
    m_order.reset();
    m_orderKept = true;
    m_orderPages.clear();
    m_moved.clear();
    m_changed = false;
}

GridPager::Columns GridPager::open(const FilterQuery &query)
{
    clear();
    m_query = query;
    Stmt count = m_dm.prepare(countStatement(m_query));
    if (!count->next())
        throw Error(u"The count of rows gave no answer"_s);
    const qint64 n = count->integer(0);
    count.reset();
    if (n > std::numeric_limits<int>::max() - 1)
        throw Error(u"The table %1 has too many rows to show"_s.arg(m_query.table));
    m_keysFirst = m_dm.connection().keepsKeyOrder();
    if (m_keysFirst)
        return openKeysFirst(n);
    return openFirstPage(n);
}

GridPager::Columns GridPager::openKeysFirst(qint64 n)
{
    // The first page's keys, then its rows by their keys.
    Stmt first = m_dm.prepare(firstKeysStatement(m_query));
    std::vector<qint64> keys;
    while (first->next())
        keys.push_back(first->integer(0));
    first.reset();
    readRows(keys);
    Columns columns;
    const db::Statement *page = m_pageStmt.get();
    for (int i = 1; i < page->columnCount(); ++i) {
        columns.names << page->columnName(i);
        columns.codes << fieldTypeCode(page->columnKind(i));
    }
    m_count = int(n);
    m_keys = std::move(keys);
    m_keysComplete = qint64(m_keys.size()) >= n;
    return columns;
}

GridPager::Columns GridPager::openFirstPage(qint64 n)
{
    Stmt first = m_dm.prepare(firstPageStatement(m_query));
    const int width = first->columnCount();
    Columns columns;
    for (int i = 1; i < width; ++i) {
        columns.names << first->columnName(i);
        columns.codes << fieldTypeCode(first->columnKind(i));
    }
    std::vector<qint64> keys;
    QHash<qint64, Row> cache;
    while (first->next()) {
        const qint64 rowid = first->integer(0);
        Row row;
        row.reserve(width - 1);
        for (int i = 1; i < width; ++i)
            row << first->value(i);
        keys.push_back(rowid);
        cache.insert(rowid, row);
    }
    first.reset();
    m_count = int(n);
    m_keys = std::move(keys);
    m_keysComplete = qint64(m_keys.size()) >= n;
    m_cache = std::move(cache);
    return columns;
}

void GridPager::keepShownKey(int position, bool everyKey)
{
    const std::optional<qint64> shown = knownKey(position);
    // Once others' changes are noticed nothing more is read: the row the grid shows is written
    // by its key all the same.
    if (everyKey)
        ensureKeys();
    else if (!openOrder() && !m_changed)
        ensureKeys();
    // Read now, the order may have lost the row the grid shows there, changed or removed by
    // someone else since: the write is meant for that row all the same.
    if (shown)
        setKeyAt(position, *shown);
}

int GridPager::knownRow(qint64 key) const
{
    const auto at = std::find(m_keys.begin(), m_keys.end(), key);
    if (at != m_keys.end())
        return int(at - m_keys.begin());
    if (m_keysComplete)
        return -1;
    const auto tail = std::find(m_tail.begin(), m_tail.end(), key);
    return tail == m_tail.end() ? -1 : m_count - 1 - int(tail - m_tail.begin());
}

bool GridPager::rowIsCheap(int position) const
{
    if (m_changed)
        return true; // nothing more is read
    if (m_keysComplete || position < 0 || size_t(position) < m_keys.size())
        return true;
    // With the engine's ordered keys open, any row costs a page.
    return m_count - position <= qsizetype(m_tail.size()) || m_order != nullptr;
}

std::optional<qint64> GridPager::knownKey(int position) const
{
    if (position < 0 || position >= count())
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

bool GridPager::openOrder() const
{
    if (m_order)
        return true;
    if (!m_orderKept || m_changed)
        return false;
    std::unique_ptr<db::KeyOrder> order = m_dm.connection().keyOrder(keysStatement(m_query));
    if (!order) {
        m_orderKept = false;
        return false;
    }
    // The order stands as the rows are now; what was given out stood as they were at open().
    if (!orderAgrees(*order)) {
        noteChanged();
        return false;
    }
    m_order = std::move(order);
    return true;
}

bool GridPager::agrees(const std::vector<qint64> &shown, const std::vector<qint64> &read) const
{
    const auto skipped = [](qint64 key) {
        return key == kNewRow;
    };
    size_t i = 0, j = 0;
    for (;; ++i, ++j) {
        while (i < shown.size() && skipped(shown[i]))
            ++i;
        while (j < read.size() && skipped(read[j]))
            ++j;
        if (i == shown.size())
            return true;
        if (j == read.size() || shown[i] != read[j])
            return false;
    }
}

bool GridPager::orderAgrees(db::KeyOrder &order) const
{
    // The first page's keys where the grid has them, the grid's edits included: an order
    // opened again after an edit that moved its row disagrees too, as the rows between would be
    // placed by it.
    std::vector<qint64> first;
    order.read(0, int(m_keys.size()), first);
    if (!agrees(m_keys, first))
        return false;
    // The end of the order: one key past the count says whether there are more rows.
    const qint64 back = std::max<qint64>(1, qint64(m_tail.size()));
    const qint64 start = std::max<qint64>(0, m_count - back);
    std::vector<qint64> last;
    order.read(start, int(m_count - start + 1), last);
    if (qint64(last.size()) != m_count - start)
        return false;
    std::reverse(last.begin(), last.end());
    return agrees(m_tail, last);
}

bool GridPager::tailAgrees(const std::vector<qint64> &keys, qint64 total) const
{
    if (total != m_count || !agrees(m_tail, keys))
        return false;
    // Where the last rows reach into the first page, both give the same keys there.
    const qint64 from = std::max<qint64>(0, m_count - qint64(keys.size()));
    if (from >= qint64(m_keys.size()))
        return true;
    std::vector<qint64> shown(m_keys.begin() + from, m_keys.end());
    std::vector<qint64> read;
    for (qint64 p = from; p < m_count; ++p)
        read.push_back(keys[size_t(m_count - 1 - p)]);
    return agrees(shown, read);
}

void GridPager::noteChanged() const
{
    if (m_changed)
        return;
    m_changed = true;
    if (m_onChanged)
        m_onChanged();
}

void GridPager::setKeyAt(int position, qint64 key)
{
    if (size_t(position) < m_keys.size())
        m_keys[size_t(position)] = key;
    else if (!m_keysComplete)
        m_moved.insert(position, key);
    // Else the whole order, read again, no longer reaches that far (others removed rows).
}

std::optional<qint64> GridPager::keyAt(int position) const
{
    if (const std::optional<qint64> known = knownKey(position))
        return known;
    if (m_keysComplete || m_changed)
        return std::nullopt;
    // A row near the end is read in the reverse order, a page or a few at a time: a jump to the
    // end of a large sorted table costs no more than its first page did.
    // Once the engine's order is open it alone says where rows are: a statement read now could
    // see edits made since, which moved rows there.
    const qint64 fromEnd = qint64(m_count) - position; // 1 for the last row
    if (fromEnd <= kTailRows && !m_order) {
        readTail(int(std::min<qint64>(kTailRows, (fromEnd + kPage - 1) / kPage * kPage)));
        if (m_changed)
            return std::nullopt;
        if (fromEnd <= qint64(m_tail.size()))
            return m_tail[size_t(fromEnd - 1)];
    }
    // Anywhere else a page of the engine's ordered keys, where it keeps them.
    if (openOrder()) {
        readOrderPage(position);
        return knownKey(position);
    }
    if (m_changed)
        return std::nullopt;
    // Else the whole order is read once.
    ensureKeys();
    if (size_t(position) >= m_keys.size())
        return std::nullopt;
    return m_keys[size_t(position)];
}

void GridPager::readOrderPage(int position) const
{
    const int page = position / kPage;
    if (m_orderPages.size() >= kCacheLimit / kPage)
        m_orderPages.clear();
    std::vector<qint64> keys;
    keys.reserve(kPage);
    try {
        m_order->read(qint64(page) * kPage, kPage, keys);
    } catch (const Error &) {
        // The order is gone (a transaction it was opened in rolled back): the next read opens
        // it again.
        m_order.reset();
        m_orderPages.clear();
        throw;
    }
    m_orderPages.insert(page, std::move(keys));
}

void GridPager::readTail(int count) const
{
    Stmt stmt = m_dm.prepare(tailStatement(m_query, count, m_keysFirst));
    std::vector<qint64> keys;
    keys.reserve(size_t(count));
    qint64 total = 0;
    while (stmt->next()) {
        keys.push_back(stmt->integer(0));
        if (m_keysFirst)
            total = stmt->integer(1);
    }
    stmt.reset();
    // Read now, the last rows are placed from the end of the count of now: when others added or
    // removed rows since open(), they would not meet the rows given out before.
    if (m_keysFirst && !tailAgrees(keys, total)) {
        noteChanged();
        return;
    }
    m_tail = std::move(keys);
}

void GridPager::ensureKeys() const
{
    if (m_keysComplete)
        return;
    if (openOrder()) {
        // The whole order as it stood when it was opened (which agreed with what was given out
        // then), in batches, with the keys that edits gave rows since.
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
        m_moved.clear();
        return;
    }
    if (m_changed)
        throw Error(
                u"Someone else added, changed or removed rows of table %1 after the grid read them"_s
                        .arg(m_query.table));
    Stmt stmt = m_dm.prepare(keysStatement(m_query));
    std::vector<qint64> keys;
    keys.reserve(size_t(m_count));
    while (stmt->next())
        keys.push_back(stmt->integer(0));
    m_keys = std::move(keys);
    m_keysComplete = true;
    m_tail.clear();
}

void GridPager::readRows(const std::vector<qint64> &keys) const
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

void GridPager::fetchAround(int position) const
{
    if (m_cache.size() > kCacheLimit)
        m_cache.clear();
    // The page around the row, of the rows whose place is known without reading more.
    const int start = position / kPage * kPage;
    const int end = std::min(start + kPage, count());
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

const GridPager::Row *GridPager::row(int position) const
{
    if (position < 0 || position >= count())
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

void GridPager::placeRow(int position, qint64 oldKey, qint64 key, const Row &row)
{
    if (oldKey != key)
        m_cache.remove(oldKey);
    setKeyAt(position, key);
    m_cache.insert(key, row);
}

void GridPager::removeRow(int position, qint64 key)
{
    if (size_t(position) < m_keys.size())
        m_keys.erase(m_keys.begin() + position);
    if (!m_keysComplete)
        --m_count;
    m_cache.remove(key);
}

int GridPager::newRowPlace(int position)
{
    ensureKeys();
    return qBound(0, position, int(m_keys.size()));
}

void GridPager::insertNewRow(int position)
{
    m_keys.insert(m_keys.begin() + position, kNewRow);
}

} // namespace bm
