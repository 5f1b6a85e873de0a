#pragma once

#include "DataStamp.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace bm {

class Tdm;
namespace db {
class DatabaseFile;
}
class ChangeSource;
class ProgressSink;

// One level of undo for the bulk commands (a load, the clean-ups, the trims, the herd-code
// change, the national-ID merge and a file-check run that changed data).
//
// Before its transaction begins, such a command copies the herd database as committed into a
// pending file of the program folder, <home>Undo.db.<point>.part, and writes beside it what the
// copy is for (<home>Undo.db.<point>.next: the command, and the data generation of the copy,
// see DataStamp). The command's commits stamp the data with that point. Once it has committed,
// and only when it changed the herd tables, the copy becomes <home>Undo.db and <home>Undo.ini
// says what it belongs to and which data generation the command left behind; a command that
// fails or changes nothing leaves the previous undo in place.
//
// Undo puts Undo.db back only while the herd data is still at that generation: anything that
// changed the data since (an import, an edit in the grid, a file-check fix, any other command)
// would be lost with it, so undo is then refused, naming what changed. It puts the copy back as
// one step with SQLite's online backup, keeping the state it replaces as the next undo (a redo)
// the same way.
//
// A clean-up, or a trim of a tenth of its table or less, keeps only the rows it removes
// (db/KeptRows.h) rather than the whole herd database, in the same files and steps; undo adds
// them again, and the redo kept for it removes them again.
//
// Every step can be cut short by a kill: the next command that holds the folder's lock finishes
// what the files and the data's stamp show was done (finishUndoSteps): a copy whose command
// committed is kept, one whose command did not is removed, and an undo that put its copy back
// keeps the state it replaced.

// What a kept state belongs to.
struct UndoInfo
{
    QString caption;           // the command: "Load Files"
    QDateTime taken;           // when it was kept (UTC)
    QString layouts;           // the fingerprint of the record layouts then
    bool redo = false;         // the state an undo replaced: undoing it again is a redo
    qint64 size = 0;           // bytes of Undo.db
    qint64 generation = 0;     // the data generation the command left: what undo may replace
    qint64 keptGeneration = 0; // the data generation of the state in Undo.db
    bool rows = false;         // Undo.db holds only the rows the command removed
    // "Undo Load Files", or "Redo Load Files" for the state an undo replaced.
    QString menuText() const;
};

// The state kept in the program folder `home`, when there is one that is complete.
std::optional<UndoInfo> undoInfo(const QString &home);

// Whether the kept state may be put back now.
struct UndoCheck
{
    std::optional<UndoInfo> info; // none: there is nothing to undo
    QString refusal;              // why it may not (the data changed since, the layouts changed)
    QString unreadable; // the herd database cannot be read now (why): it would be replaced whole
};
// Looks at the kept state and at the herd database as committed, on a connection of its own.
// Call it holding the folder's lock.
UndoCheck checkUndo(const QString &home);
// The same for the herd database open on `dm`: on a server, the state kept for this login (each
// person undoes their own last bulk command); otherwise that of the program folder.
UndoCheck checkUndo(Tdm &dm);

// The question asked before an undo (naming a herd database that cannot be read).
QString undoQuestion(const UndoCheck &check);

// A fingerprint of every file of <home>Defs/ (names and contents): the layouts the herd
// database's tables are made from.
QString layoutsFingerprint(const QString &home);

// The state of the herd database before one command. Construct it inside the command's folder
// lock and before its transaction begins; it raises when the copy cannot be made (a full disk
// included), and the command must then not run. commit() after the command's transactions have
// committed; without it (an error, a cancel) the copy is removed and the previous undo stays.
class UndoPoint
{
public:
    // On a server, `tables` are the tables the command may change (none: every record type's);
    // `removed`, a condition on the one table of `tables`, names the rows the command removes
    // when it changes nothing else there: only those are kept. On SQLite the command then adds
    // the rows it removes to removedInto(table) itself, unless they are not `few` (a copy of the
    // whole database is quicker than keeping most of its rows one by one).
    UndoPoint(Tdm &dm, ProgressSink &progress, const QString &caption,
              const QStringList &tables = QStringList(), const QString &removed = QString(),
              bool few = true);
    // For a command that only removes rows from `tables` (the clean-ups): only the rows it
    // removes are kept, each added by the command itself to removedInto(table).
    struct RemovesOnly
    {};
    UndoPoint(Tdm &dm, ProgressSink &progress, const QString &caption, const QStringList &tables,
              RemovesOnly);
    ~UndoPoint();
    UndoPoint(const UndoPoint &) = delete;
    UndoPoint &operator=(const UndoPoint &) = delete;

    // Keeps the copy for good when the command's own commits changed the herd tables and nothing
    // else changed them meanwhile (a file-check run lets other commands run between its lines).
    // Never raises: the command has committed. When the copy cannot be kept, returns a message
    // that says so (the command itself was done); empty otherwise.
    [[nodiscard]] QString commit();

    // The table (quoted) a RemovesOnly command adds the rows it removes from `table` to, in
    // the statement that removes them; empty where nothing is to be added (the whole herd
    // database is kept, as on SQLite).
    QString removedInto(const QString &table) const;

private:
    friend struct UndoSteps;
    // Restore keeps the herd database that an undo replaces whole; RestoreRows keeps the rows
    // an undo of kept rows adds or removes.
    enum class Kind { Command, Restore, RestoreRows };
    // `file` is the herd database kept whole (the program's own SQLite file when null). A
    // command that removes rows from `rowsOf` only keeps those rows where it can.
    UndoPoint(const QString &home, Tdm *dm, db::DatabaseFile *file, ProgressSink &progress,
              const QString &caption, Kind kind, bool redo, bool unreadable, qint64 restoring,
              const QStringList &rowsOf = QStringList());
    // Makes the pending state: a copy of the herd database, the rows the command removes, or
    // the rows of the kept state turned around. Why it failed, or empty.
    QString makePending(db::DatabaseFile &file, Kind kind, const QStringList &rowsOf,
                        bool unreadable, ProgressSink &progress);
    // Writes the note of the pending copy (its generation becomes m_before; a copy that cannot
    // be read has none when `unreadable`). Why it failed, or empty.
    QString writePendingNote(bool restore, bool redo, bool unreadable, qint64 restoring, bool rows);
    // Removes the pending copy and its note.
    void drop();
    // Detaches the file the command's removed rows went to.
    void stopKeepingRows();
    // On a server: takes the bulk lock and keeps the tables the command may change.
    void keepOnServer(Tdm &dm, ProgressSink &progress, const QStringList &tables,
                      const QString &removed, bool removesOnly);

    Tdm *m_dm = nullptr;
    QString m_home;
    QString m_caption;
    QString m_point;   // names the pending copy and its note
    QString m_pending; // the copy, until it is taken or removed
    qint64 m_before = -1;
    std::unique_ptr<ChangeSource> m_source; // names the command's commits after the point
    bool m_bulkLock = false;    // holds the bulk lock of a server database for the command
    qint64 m_serverPoint = 0;   // the state kept on a server for the command
    bool m_removesOnly = false; // the server keeps what the command removes, as it removes it
    // The herd database the command adds the rows it removes from m_rowTables to.
    std::unique_ptr<db::DatabaseFile> m_rows;
    QStringList m_rowTables;
};

// What an undo did.
struct UndoResult
{
    UndoInfo undone;
    // Set when the state the undo replaced could not be kept for a redo (the undo was done).
    QString warning;
};

// Puts the kept state back into the herd database in one step; the state it replaces is kept in
// turn, so the undo can itself be undone. On a server: the state kept for this login, under the
// herd database's bulk lock. Raises, changing nothing, when checkUndo() refuses,
// when the kept copy is damaged, or when the copy fails. No transaction may be open.
UndoResult undoLastCommand(Tdm &dm, ProgressSink &progress);
// The same on a connection of its own, for a herd database that the program cannot open (a
// damaged schema): the kept state replaces it whole.
UndoResult undoLastCommand(const QString &home, ProgressSink &progress);

// Finishes or rolls back the steps of keeping or putting back a state that a killed copy of the
// program left unfinished, and removes pending copies that belong to nothing. Call it holding the
// folder's lock; it never raises (what it cannot decide now stays for a later call).
void finishUndoSteps(const QString &home);

} // namespace bm
