#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace bm {

class Tdm;
struct MasterKeys;
struct Candidates;

// Finds the rows of a client table that have no partner in a master table: a partner is a master
// row equal to the client row on every column of at least one match (NationalID; CowID and
// HerdCode; ...). Equality is the database's, as "m.<column> = c.<column>" compares: Null equals
// nothing, the master column's collation decides letter case (NOCASE: every letter without
// regard to case, as TextFold.h compares), and values of different storage classes are never
// equal, apart from an integer and a real of the same value. A match whose columns one of the
// tables lacks is left out; with no match left, every client row is without a partner.
//
// The master table's keys are read into memory once and every client row is looked up there, in
// one pass over each table; the keys serve every later step with the same master until that table
// changes (tableChanged). The keys held have a fixed budget: where every match's keys would not
// fit it, only the first match's are held, and the client rows that match does not find are
// gathered a bounded chunk at a time and looked up through the other matches in one pass over
// the master table per chunk. Where that cannot give the database's answer for sure (another
// collation, columns of different types) or the first match's keys alone are too many, the
// look-up is an SQL statement through an index of the master table, made for it and dropped by
// dropIndexes().
class OrphanFinder
{
public:
    // Sql: always look up through SQL; FirstMatchInMemory: hold the first match's keys only and
    // look up the other matches a few rows at a time. Both are there to compare the ways in
    // tests.
    enum class Strategy { Automatic, Sql, FirstMatchInMemory };

    explicit OrphanFinder(Tdm &dm);
    ~OrphanFinder();

    // The rowids of the client rows without a partner, in rowid order.
    std::vector<qint64> find(const QString &master, const QString &client,
                             const QList<QStringList> &matches);
    // The condition, " WHERE ..." on the client table named "c", that holds for its rows without
    // a partner, for a statement that finds them where they are (on a server, where reading
    // every row here costs more). With `indexes`, makes the master table's indexes its look-ups
    // go through (which takes the table's owner); without, the engine plans the look-ups (a
    // server joins by hashing). Empty when every client row is without a partner.
    QString unmatchedCondition(const QString &master, const QString &client,
                               const QList<QStringList> &matches, bool indexes = true);
    // Rows of `table` were deleted or changed: keys read from it are read again.
    void tableChanged(const QString &table);
    // Drops the indexes the SQL look-ups made (inside the caller's transaction).
    void dropIndexes();
    // Forgets the keys read and the indexes made: a new command starts, or a rollback has taken
    // the indexes away.
    void reset()
    {
        m_indexes.clear();
        m_keys.clear();
        m_tooLarge.clear();
    }

    void setStrategy(Strategy strategy) { m_strategy = strategy; }

private:
    bool comparableInMemory(const QString &master, const QString &client,
                            const QList<QStringList> &matches, QList<bool> &fold);
    // The keys of the master's rows, read or kept; null when the first match's alone would not
    // fit the budget.
    std::shared_ptr<const MasterKeys>
    masterKeys(const QString &master, const QList<QStringList> &matches, const QList<bool> &fold);
    std::vector<qint64> findInMemory(const QString &master, const QString &client,
                                     const QList<QStringList> &matches, const QList<bool> &fold,
                                     const MasterKeys &keys);
    // Looks up the gathered candidates through the matches past the first `held`, adds those
    // without a partner to `orphans` and empties `candidates`.
    void resolve(const QString &master, const QList<QStringList> &matches, const QList<bool> &fold,
                 qsizetype held, Candidates &candidates, std::vector<qint64> &orphans);
    QList<QStringList> usable(const QString &master, const QString &client,
                              const QList<QStringList> &matches);
    std::vector<qint64> findBySql(const QString &master, const QString &client,
                                  const QList<QStringList> &matches);

    Tdm &m_dm;
    Strategy m_strategy = Strategy::Automatic;
    QStringList m_indexes;
    QHash<QString, std::shared_ptr<const MasterKeys>> m_keys; // by master table
    QHash<QString, QString> m_tooLarge; // masters whose keys (of a signature) do not fit
};

} // namespace bm
