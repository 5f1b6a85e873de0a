#pragma once

#include "DataStamp.h"

#include <QString>
#include <QStringList>

struct sqlite3;

namespace bm::db {

// A state kept for undo that holds only the rows a command removes, rather than a copy of the
// whole herd database: a clean-up or a trim of ten million test days removes a few thousand rows,
// and copying gigabytes before it would cost more than the command.
//
// It is an SQLite file of its own, made before the command begins:
// - DataGeneration: the data generation of the herd data it belongs to, as a whole copy has;
// - bm_kept (tbl, kind): each table it holds rows of, and how they go back: "add" (the command
//   removed them, undo adds them again) or "remove" (an undo added them, a redo removes them);
// - bm_rows_<table>: the rows, each with its rowid first (bm_row) and then every column of the
//   table in order, without declared types, so that every value goes back as it was stored.
// The command fills it through the file attached to its own connection as bm_undo, inside its
// own transaction: SQLite commits the two files together, so a kill leaves both or neither
// changed.

// Whether the commands on the main database of `db` can keep their rows this way: only with a
// rollback journal does SQLite commit an attached file in the same step as the main one.
bool canKeepRows(sqlite3 *db);

// Makes the file `path` for the rows removed from `tables` of the main database of `db`, which is
// at `stamp`, and attaches it to `db` as bm_undo. No transaction may be open. Empty when done,
// else why not (the file is then removed).
QString startKeepingRows(sqlite3 *db, const QString &path, const QStringList &tables,
                         const DataStamp &stamp);
// The table (schema and name quoted) that the rows removed from `table` are added to, each as
// "SELECT rowid, * FROM <table> ...".
QString keptRowsOf(const QString &table);
// Detaches the file again, where it is attached. Never raises.
void stopKeepingRows(sqlite3 *db);

// Whether the SQLite file open on `kept` holds kept rows (rather than a whole herd database).
bool holdsKeptRows(sqlite3 *kept);

// Turns the kept rows of the file `path` around (what was to be added is now to be removed, and
// the other way) and stamps them with `stamp`: the state an undo of them replaces, kept for the
// redo. Empty when done, else why not.
QString reverseKeptRows(const QString &path, const DataStamp &stamp);

// Puts the rows kept in the file `path` back into the main database of `db`, in one transaction
// that also sets its data generation to `stamp`. Rows to be removed are first checked to be
// where and as they were kept. No transaction may be open. Raises nothing; empty when done, else
// why not, with nothing changed.
QString putKeptRowsBack(sqlite3 *db, const QString &path, const DataStamp &stamp);

} // namespace bm::db
