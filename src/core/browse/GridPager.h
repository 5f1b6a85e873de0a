#pragma once

#include "FilterQuery.h"
#include "Tdm.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace bm {

// The rows of a browse statement as the grid reads them, page by page. The row count comes from
// count(*); rows are read as they are asked for: the first page with the statement's own LIMIT,
// the last pages through the reverse order with a LIMIT, the rest through the ordered list of row
// keys. Where the engine keeps the ordered keys itself (a server's held cursor), a row in between
// costs a page of keys and a page of rows; elsewhere the whole list of keys is read once a row in
// between is needed. Rows read are kept in a cache that starts afresh past a limit.
//
// A row is known by its key (rowid) and its position in the order. The grid's edits move keys
// (setKeyAt, placeRow), insert a new row that has no key yet (kNewRow) and take rows out
// (removeRow); the pager keeps the order and the cache in step with them.
//
// Where the engine keeps the order (a server), others may add and remove rows between open()
// and the reads that follow. Every later read of the order (the engine's ordered keys when they
// are opened, the last rows) is checked against what the pager has given out: the row count,
// the first page's keys and the last rows' keys. (The order is opened before this pager's own
// first edit, so its edits never meet a later read.) When they disagree the pager mixes nothing: it
// reads no more positions, and says so once (onChangedElsewhere); its owner opens it afresh.
class GridPager
{
public:
    using Row = QList<QVariant>;
    // The key of a new row that is not yet in the table.
    static constexpr qint64 kNewRow = std::numeric_limits<qint64>::min();

    explicit GridPager(Tdm &dm);
    ~GridPager();

    // The columns of a browse statement: their names, and their field type codes.
    struct Columns
    {
        QStringList names;
        QList<int> codes;
    };
    // Reads the row count and the first page of `query` and returns its columns. Raises; the
    // pager is then left partly read, and clear() empties it.
    Columns open(const FilterQuery &query);
    // Forgets every row and releases every statement.
    void clear();

    // The number of rows in the order.
    int count() const { return m_keysComplete ? int(m_keys.size()) : m_count; }
    // The row at `position`, reading it (and the page around it) where needed; null when the
    // position holds a new row, cannot be read now, or reads are held and it is not at hand.
    const Row *row(int position) const;

    // The key of the row at `position` where it is known without reading (nullopt else, and for
    // a new row); the position of the row with `key` among the rows whose keys are known, -1 when
    // it is not among them.
    std::optional<qint64> knownKey(int position) const;
    int knownRow(qint64 key) const;
    // The key at `position`, reading the last rows, a page of the engine's ordered keys or the
    // whole order where needed; raises.
    std::optional<qint64> keyAt(int position) const;
    // True once the order of every row has been read.
    bool orderRead() const { return m_keysComplete; }
    // False when the row at `position` can only be read after the order of every row
    // (a full sort of a large table takes a while); rows of the first page and of the last pages
    // are cheap.
    bool rowIsCheap(int position) const;
    // Reads the whole order of the rows (the engine's ordered keys, or else every key).
    void ensureKeys() const;
    // Fixes the order of the rows (the engine's ordered keys, or else every key read; with
    // `everyKey` every key read all the same), keeping the key of the row shown at `position`.
    void keepShownKey(int position, bool everyKey);

    // The key of the row at `position` once the whole order is read.
    qint64 orderKey(int position) const { return m_keys[size_t(position)]; }
    // Gives the row at `position` the key `key` (an edited row's new place on a server).
    void setKeyAt(int position, qint64 key);
    // The row at `position`, read as `oldKey`, is now `row` at `key`.
    void placeRow(int position, qint64 oldKey, qint64 key, const Row &row);
    // Takes the row at `position` (key `key`) out of the order.
    void removeRow(int position, qint64 key);
    // Reads the whole order and returns where a new row asked for at `position` goes.
    int newRowPlace(int position);
    // A new row, without a key, at `position` (from newRowPlace()).
    void insertNewRow(int position);

    // While reads are held nothing is read from the database: rows at hand show, the others
    // show empty.
    void holdReads(bool held) { m_readsHeld = held; }

    // True once a read of the order disagreed with what was given out before (someone else
    // added or removed rows since open()): rows whose keys are known still show, no other
    // position is read, and ensureKeys() raises, until open() reads the rows afresh.
    bool changedElsewhere() const { return m_changed; }
    // Called once when changedElsewhere() turns true, possibly from inside row(): it may not
    // open the pager again there, only arrange for it.
    void onChangedElsewhere(std::function<void()> notice) { m_onChanged = std::move(notice); }

    // The statements open() runs for `query` (see GridModel::statements).
    static QStringList statements(const FilterQuery &query, bool lastPage, bool keysFirst);
    // Every row of `query`, every column, in the order the pager reads them.
    static QString rowsStatement(const FilterQuery &query);

private:
    // Opens the engine's ordered keys of the statement when it keeps them; false when it does
    // not. Raises when it cannot be opened.
    bool openOrder() const;
    // The engine's page of ordered keys around `position`.
    void readOrderPage(int position) const;
    void readTail(int count) const;
    void fetchAround(int position) const;
    // Reads the rows of `keys` that are not in the cache in one statement.
    void readRows(const std::vector<qint64> &keys) const;
    Columns openKeysFirst(qint64 n);
    Columns openFirstPage(qint64 n);
    // True when `order` agrees with what was given out: as many rows as count(), the first
    // page's keys at its start and the last rows' keys at its end.
    bool orderAgrees(db::KeyOrder &order) const;
    // True when the last rows `keys` (last first) of a statement that counted `total` rows
    // agree with what was given out: the count, the last rows read before and the first page
    // where they overlap.
    bool tailAgrees(const std::vector<qint64> &keys, qint64 total) const;
    // True when the keys of `shown` come first in `read`, in the same order (new rows left
    // out).
    bool agrees(const std::vector<qint64> &shown, const std::vector<qint64> &read) const;
    void noteChanged() const;

    Tdm &m_dm;
    FilterQuery m_query;
    int m_count = 0;
    // The engine keeps the order (a server): the first page is read as keys, and the last rows
    // come with the count they were read with.
    bool m_keysFirst = false;

    // Rowids in display order: the first page's until the whole list is read.
    mutable std::vector<qint64> m_keys;
    mutable bool m_keysComplete = false;
    // Rowids of the last rows, last first, until the whole list is read.
    mutable std::vector<qint64> m_tail;
    mutable QHash<qint64, Row> m_cache;
    mutable Stmt m_pageStmt; // the rows of a page of keys

    // The engine's ordered keys (null until a row in between is needed, and where the engine
    // keeps none), pages of them read so far by page number, and keys that edits gave rows
    // beyond the first page since the order was opened.
    mutable std::unique_ptr<db::KeyOrder> m_order;
    mutable bool m_orderKept = true; // false once the engine turned out to keep no order
    mutable QHash<int, std::vector<qint64>> m_orderPages;
    mutable QHash<int, qint64> m_moved;
    mutable bool m_changed = false;
    std::function<void()> m_onChanged;

    bool m_readsHeld = false;
};

} // namespace bm
