#pragma once

#include "FilterQuery.h"
#include "GridPager.h"
#include "Tdm.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace bm {

// The browse query qData: the rows of the browse statement for the main window's grid, read page
// by page as the view asks for them (GridPager), so a table of millions of rows opens at once and
// jumps to its end at once. Sort and filter are in the SQL. Edits go to a pending row that is
// written by submitRow() (the window calls it when the user leaves the row) as UPDATE ... WHERE
// rowid = ?, or as INSERT for a new row. Stored values are never changed by the display: Date
// columns show in the locale's short date form and are stored as ISO text; columns with display
// decimals show fixed decimals. An edit that does not suit its column, or that a save could not
// write (editRefusal), is refused.
class GridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit GridModel(Tdm &dm, QObject *parent = nullptr);
    ~GridModel() override;

    // Runs the query. On failure the model is left empty (no columns) and the error is raised.
    // A pending edit is dropped: the window submits it first.
    void setQuery(const FilterQuery &query);
    // Re-reads the rows of the current query (other commands changed the table), keeping the
    // display decimals of its columns. Never raises:
    // a failure leaves the model empty and is announced by reopenFailed().
    void reopen();
    // Empties the model and releases every statement.
    void close();
    bool isActive() const { return m_active; }
    const FilterQuery &query() const { return m_query; }

    const QStringList &columnNames() const { return m_names; }
    // Field type codes of the columns.
    const QList<int> &columnCodes() const { return m_codes; }
    int columnIndex(const QString &name) const; // -1 when absent (case-insensitive)

    void setDecimals(int column, int decimals);
    void clearDecimals();

    // A login that may only read the herd data: no cell is editable, and insert and delete are
    // refused with `why`.
    void setReadOnly(bool readOnly, const QString &why = QString());
    bool readOnly() const { return m_readOnly; }

    // The key of the row at `position` where it is known without reading (nullopt else, and for
    // a new row); the position of the row with `key` among the rows whose keys are known, -1 when
    // it is not among them.
    std::optional<qint64> knownKey(int position) const { return m_pager.knownKey(position); }
    int knownRow(qint64 key) const { return m_pager.knownRow(key); }
    // True once the order of every row has been read.
    bool orderRead() const { return m_pager.orderRead(); }

    // The pending row: its position (-1 when none) and whether it is a new row.
    int pendingRow() const { return m_pendingRow; }
    // The columns of the pending row that hold typed values, in column order.
    QList<int> pendingColumns() const;
    bool pendingIsInsert() const { return m_pendingInsert; }
    // Writes the pending row to the table. A new row that was never edited is dropped. An edited
    // row is written only while it still holds the values it was read with: when someone else
    // changed it meanwhile, it is refused with a message naming what changed, the row shows as it
    // now is and the typed values stay pending on it (writing again puts them over the new
    // values); when someone else removed it, the row leaves the grid. Raises on failure; on any
    // other failure the pending changes are dropped and the row shows the table's values.
    void submitRow();
    // Drops the pending changes (a new row disappears).
    void revertRow();
    // Adds an empty new row at `row` (after writing any pending row). Raises on failure.
    void insertRowAt(int row);
    // Deletes the row at `row` from the table, only while it still holds the values it was read
    // with: a row someone else changed meanwhile is refused with a message naming what changed,
    // and then shows as it now is. Raises on failure.
    void deleteRow(int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The statements the model runs for `query`: the row count and the first page (with
    // `keysFirst`, as on a server, only its rowids, whose rows are then read by key), and with
    // `lastPage` the rowids of the last page, read in the reverse order when the view jumps to
    // the end (with `keysFirst` each with the row count of the same statement, which places
    // them).
    static QStringList statements(const FilterQuery &query, bool lastPage, bool keysFirst = false);
    // Every row the grid shows for `query`, every column, in the grid's order (ties in row
    // order).
    static QString rowsStatement(const FilterQuery &query);

    // False when showing the row at `position` first has to read the order of every row of the
    // statement (a full sort of a large table takes a while); rows of the first page and of the
    // last pages are cheap.
    bool rowIsCheap(int position) const { return m_pager.rowIsCheap(position); }
    // Reads what showing the row at `position` needs now (the window calls it under the wait
    // cursor where rowIsCheap() is false). Raises when the table cannot be read.
    void prepareRow(int position);

    // While reads are held the model reads nothing from the database: rows it holds show, the
    // others show empty. The window holds them while it is painted from inside another
    // statement on the same connection, where no statement may run.
    void holdReads(bool held) { m_pager.holdReads(held); }

    // When the model, reading further (a row past the first page, the order of every row),
    // finds that someone else added or removed rows since it read the first page, it shows
    // nothing of the two mixed: rows not yet read show empty, and a delete or a new row is
    // refused. Once no edit is pending, and never from inside data(), it announces
    // rowsChangedElsewhere() and reads its query again (reopen(): a model reset). With
    // `ownerRereads` it only announces it, and the owner reads the query again when it suits
    // it (the window: after an open editor closes, keeping its current row).
    void setOwnerRereads(bool ownerRereads) { m_ownerRereads = ownerRereads; }
    bool changedElsewhere() const { return m_pager.changedElsewhere(); }

Q_SIGNALS:
    // An edit that does not suit its column was refused; `message` says why.
    void editRefused(const QString &message);
    // reopen() failed with `message`.
    void reopenFailed(const QString &message);
    // The pending row changed (started, written or dropped).
    void pendingChanged();
    // Someone else added or removed rows since the model read them (see setOwnerRereads()).
    void rowsChangedElsewhere();

private:
    using Row = GridPager::Row;
    void load(); // count, columns and first page of m_query; raises
    void clearData();
    // The row at `position` while a query is open.
    const Row *row(int position) const { return m_active ? m_pager.row(position) : nullptr; }
    // The row at `rowid` as the table now holds it (empty when there is none).
    Row readRow(qint64 rowid) const;
    // The row at `key` as it was read, `base`, as someone else has left it: the row at its key
    // when that still looks like it, else the row of the same herd and cow most like it (on a
    // server a change gives a row a new key). Nullopt when no row looks like it any more.
    std::optional<std::pair<qint64, Row>> currentVersion(qint64 key, const Row &base) const;
    // How `now` differs from `before`, column by column ("Milk 25.25, now 1.5").
    QString differences(const Row &before, const Row &now) const;
    // The typed values of the pending row ("Milk 66.5").
    QString pendingText() const;
    // " AND <column> IS NOT DISTINCT FROM ?<n>" for every column of `base`, from parameter
    // `first` on: a write only touches a row that still holds what was read.
    QString unchangedCondition(const Row &base, int first) const;
    // The write of the row at `position` (key `key`, read as `base`) found no row holding what
    // was read: shows the row as it now is, or takes it out of the grid when it is gone, and
    // raises the refusal naming what changed. `deleting`: a delete was refused, not an edit.
    [[noreturn]] void refuseConflict(int position, qint64 key, const Row base, bool deleting);
    void dropPending();
    // Reads the query again after changedElsewhere() (queued: never from inside data()).
    void rereadChanged();
    // The refusal of a delete or a new row once the rows changed elsewhere; `what` says what
    // was not done.
    Error changedRefusal(const QString &what) const;
    // Writes the pending row when it is another row than `position`; returns where the row at
    // `position` stands afterwards.
    int submitOtherRow(int position);
    // The statement that writes the pending row's `columns`: an INSERT of a new row, else an
    // UPDATE of the row that still holds what the editor started from. Both return the row's key.
    QString writeStatement(const QList<int> &columns) const;
    // Runs the write of the pending row at `key` in a transaction of its own (or the one open).
    // Returns the row's key afterwards; sets `conflict` when no row held what was read, and
    // `failure` when the write was refused or failed.
    qint64 writePending(const QString &sql, const QList<int> &columns, qint64 key, bool &conflict,
                        QString &failure);

    Tdm &m_dm;
    FilterQuery m_query;
    bool m_active = false;
    QStringList m_names;
    QList<int> m_codes;
    QHash<int, int> m_decimals;

    GridPager m_pager;
    mutable Stmt m_rowStmt; // one row by its key
    bool m_readOnly = false;
    QString m_readOnlyWhy;
    bool m_ownerRereads = false;
    bool m_rereadQueued = false;

    int m_pendingRow = -1;
    bool m_pendingInsert = false;
    QHash<int, QVariant> m_pending; // column -> new value
    Row m_pendingBase;              // the edited row as it was read, before the edit
};

} // namespace bm
