#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace bm::db {

class PgConnection;

// The states kept for undo in a herd database on a server, one per person (login), kept in the
// herd data's own schema beside the tables:
// - bm_undo: one row per bulk command that changed data (who, what, when), its kept state
//   ("pending" while its command runs, "kept" while it can be put back, "done" once replaced);
// - bm_kept_<id>_<table>: copies of the tables the command changes, taken in one snapshot before
//   it begins;
// - bm_changes: one row per transaction that changed a herd table (a statement trigger on each
//   table, whatever program made the change), naming the undo point of a bulk command, so undo
//   knows whether anything else changed the data after the state was kept.
// Keeping and putting back are each one transaction of the server, so a kill or a lost
// connection leaves either the whole step or none of it; a state whose command committed but
// was killed before it was marked "kept" is finished by the next bulk command (finish()).
// Call every function holding the herd database's bulk lock.
class ServerUndo
{
public:
    explicit ServerUndo(PgConnection &connection);

    // Makes bm_undo, bm_changes and the trigger on each record-type table that fills
    // bm_changes, where missing. Making a trigger takes the table's owner: `init` calls this, so
    // that the logins the owner grants the tables to can keep states from their first command.
    void install();

    struct State
    {
        qint64 id = 0;
        QString person;
        QString caption;
        QDateTime taken;
        bool redo = false; // the state an undo replaced: putting it back is a redo
        QStringList tables;
    };

    // Finishes what a killed command left: a pending state whose command committed becomes the
    // person's kept state, any other is removed. Never raises.
    void finish() noexcept;

    // Keeps the tables `tables` as they are committed, for the command `caption` of this login,
    // in a transaction of its own; returns the state's id. No transaction may be open. With
    // `removed` (a condition on the one table of `tables`), only the rows it holds for are kept:
    // those the command will remove, and nothing else of the table changes.
    qint64 keep(const QString &caption, const QString &host, const QStringList &tables,
                const QString &removed = QString());
    // Like keep(), for a command that only removes rows from `tables`: each kept table starts
    // empty, and the command adds every row it removes from a table to removedInto(id, table)
    // in the same statement (a DELETE ... RETURNING), so nothing else is copied.
    qint64 keepRemovals(const QString &caption, const QString &host, const QStringList &tables);
    // The table, quoted, that keepRemovals()'s command adds the rows removed from `table` to.
    static QString removedInto(qint64 id, const QString &table);
    // Names the undo point of the changes this connection commits from now on (0: none).
    void setPoint(qint64 id);
    // After the command committed: the state becomes this person's one kept state when the
    // command changed data, replacing the one before; otherwise it is removed. Returns false
    // when the command changed nothing.
    bool promote(qint64 id);
    // Removes a pending state and its copies (a command that failed). Never raises.
    void drop(qint64 id) noexcept;

    // The kept state of this login, when there is one.
    std::optional<State> last();
    // Why `state` may not be put back now (a bulk command of someone else after it, or any
    // other change to the data since); empty when it may.
    QString refusal(const State &state);
    // Puts `state` back in one transaction, keeping the state it replaces as the next undo (a
    // redo). Raises, changing nothing, on any failure. `beforeCommit` runs when everything but
    // the commit is done.
    void putBack(const State &state, const std::function<void()> &beforeCommit = {});

private:
    // Removes the notes no state needs any more: changes that every kept or pending state's
    // snapshot already sees, and states done before the oldest kept one.
    void prune();
    // Notes the pending state and makes its kept tables: `entries` name them ("-" before a
    // table whose removed rows only are kept), `fill` is what follows "SELECT * FROM <table>".
    qint64 keepEntries(const QString &caption, const QString &host, const QStringList &entries,
                       const std::function<QString(const QString &entry)> &fill);

    PgConnection &m_connection;
};

} // namespace bm::db
