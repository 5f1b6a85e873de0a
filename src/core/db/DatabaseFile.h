#pragma once

#include "DataStamp.h"

#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;

namespace bm {
class ProgressSink;
}

namespace bm::db {

class Connection;

// A herd database file handled whole: copies of its committed state (the states kept for undo),
// and a state put back into it. Either the program's own SQLite connection, borrowed, or a
// connection of its own on a file (a kept copy, or a herd database the program cannot open).
class DatabaseFile
{
public:
    // Nothing open.
    DatabaseFile() = default;
    // The connection's own database; raises when it is not an SQLite file.
    explicit DatabaseFile(Connection &connection);
    ~DatabaseFile();
    DatabaseFile(const DatabaseFile &) = delete;
    DatabaseFile &operator=(const DatabaseFile &) = delete;

    // How open() opens a file.
    enum class Mode {
        Write,       // for reading and writing
        WriteOrRead, // for reading and writing where it can (so that a transaction a killed
                     // command left in its journal is rolled back first, as any command that
                     // opens it would), else for reading
        Read,        // for reading only
    };
    // Opens the file `path` on a connection of its own. Empty when open, else why not.
    QString open(const QString &path, Mode mode);
    bool isOpen() const { return m_db != nullptr; }
    // True when the last failure was a damaged file or no database at all (rather than one that
    // cannot be read just now: locked, an I/O error).
    bool damaged() const { return m_damaged; }

    // The data generation of the database; nullopt, with the cause in `why`, when it cannot be
    // read.
    std::optional<DataStamp> stamp(QString *why = nullptr);
    // Checks the file for damage: empty when sound, else what is wrong.
    QString check();

    // Copies the committed state into the new file `to`, as fast as the system copies files
    // (a write-ahead log falls back to the engine's page copy). Empty when done, else why not.
    QString copyTo(const QString &to, ProgressSink &progress);
    // Replaces the whole database with that of `from`, in one write transaction. Empty when done,
    // else why not.
    QString copyFrom(DatabaseFile &from, ProgressSink &progress);
    // The states that hold only the rows a command removes (KeptRows.h). Whether commands on
    // this database can keep their rows that way; starts keeping the rows removed from `tables`
    // in the new file `path` (attached to this connection until stopKeepingRows()), empty when
    // done, else why not; stops keeping them.
    bool canKeepRows();
    QString startKeepingRows(const QString &path, const QStringList &tables,
                             const DataStamp &stamp);
    void stopKeepingRows();
    // Whether this file holds kept rows rather than a whole herd database.
    bool holdsKeptRows();
    // Puts the rows kept in the file `path` back, in one transaction that sets the data
    // generation to `stamp`. Empty when done, else why not (nothing was changed).
    QString putKeptRowsBack(const QString &path, const DataStamp &stamp);
    // Sets the data generation to `value`, naming the change, in a transaction of its own.
    // Empty when done, else why not.
    QString setStamp(const QString &change, const QString &point, qint64 value);

    // The stamp of the database file `path`, read on a connection of its own; `damaged` tells a
    // file that is missing or no sound database from one that cannot be read now.
    static std::optional<DataStamp> stampOf(const QString &path, QString &why,
                                            bool *damaged = nullptr);

private:
    QString causeOf(int rc) const;

    sqlite3 *m_db = nullptr;
    bool m_owned = false;
    bool m_damaged = false;
};

} // namespace bm::db
