#include "ChangeSummary.h"

#include "NumberText.h"

#include <QStringList>

namespace bm::gui {

using namespace Qt::StringLiterals;

qint64 changedRows(const QList<bm::Maintenance::TableChange> &changes)
{
    qint64 rows = 0;
    for (const bm::Maintenance::TableChange &c : changes)
        rows += c.rows;
    return rows;
}

QString changesSummary(const QString &caption, const QList<bm::Maintenance::TableChange> &changes,
                       bool removed)
{
    // A clean-up step of one table may come twice (the pedigree table, then its clients): each
    // table is counted once.
    QStringList tables;
    QList<qint64> rows;
    for (const bm::Maintenance::TableChange &c : changes) {
        const qsizetype i = tables.indexOf(c.table);
        if (i < 0) {
            tables << c.table;
            rows << c.rows;
        } else {
            rows[i] += c.rows;
        }
    }
    const QString verb = removed ? u"removed"_s : u"changed"_s;
    QStringList shares;
    qint64 total = 0;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        if (rows.at(i) > 0)
            shares << u"%1: %2"_s.arg(tables.at(i), bm::countText(rows.at(i)));
        total += rows.at(i);
    }
    if (total == 0)
        return u"%1: nothing %2"_s.arg(caption, verb);
    const QString records = total == 1 ? u"1 record"_s : bm::countText(total) + u" records"_s;
    if (shares.size() == 1) {
        const QString table = shares.first().section(u':', 0, 0);
        return removed ? u"%1: %2 removed from %3"_s.arg(caption, records, table)
                       : u"%1: %2 of 1 table changed (%3)"_s.arg(caption, records, table);
    }
    return u"%1: %2 of %3 tables %4 (%5)"_s.arg(caption, records)
            .arg(shares.size())
            .arg(verb, shares.join(u", "_s));
}

QString committedSummary(const bm::db::CommittedChange &change)
{
    using Table = bm::db::CommittedChange::Table;
    const auto records = [](qint64 n) {
        return n == 1 ? u"1 record"_s : bm::countText(n) + u" records"_s;
    };
    struct Kind
    {
        qint64 Table::*count;
        QString verb;
        QString into; // before the one table a change was in
    };
    const Kind kinds[] = {{&Table::removed, u"removed"_s, u"from"_s},
                          {&Table::added, u"added"_s, u"to"_s},
                          {&Table::changed, u"changed"_s, u"in"_s}};
    QStringList clauses;
    QStringList tables; // every table changed
    QString only;       // the one kind's clause, with each table's share
    for (const Kind &kind : kinds) {
        QStringList shares;
        qint64 total = 0;
        for (const Table &t : change.tables) {
            if (t.*(kind.count) <= 0)
                continue;
            shares << u"%1: %2"_s.arg(t.table, bm::countText(t.*(kind.count)));
            total += t.*(kind.count);
            if (!tables.contains(t.table))
                tables << t.table;
        }
        if (total == 0)
            continue;
        clauses << (clauses.isEmpty() ? records(total) : bm::countText(total)) + u' ' + kind.verb;
        only = shares.size() == 1 ? u"%1 %2 %3 %4"_s.arg(records(total), kind.verb, kind.into,
                                                         shares.first().section(u':', 0, 0))
                                  : u"%1 of %2 tables %3 (%4)"_s.arg(records(total))
                                            .arg(shares.size())
                                            .arg(kind.verb, shares.join(u", "_s));
    }
    QString what = u"nothing changed"_s;
    if (clauses.size() == 1)
        what = only;
    else if (clauses.size() > 1)
        what = u"%1 (%2)"_s.arg(clauses.join(u", "_s), tables.size() == 1
                                                               ? tables.first()
                                                               : u"%1 tables"_s.arg(tables.size()));
    return u"%1 ran %2: %3"_s.arg(change.user, change.command, what);
}

} // namespace bm::gui
