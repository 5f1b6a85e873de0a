// The grid on a server shows what it shows on SQLite: the same rows in the same order (NULLs and
// ties in the sort column included), read from the first page, the end and the middle, and an
// edit keeps its row in its place on both. Rows someone else adds or removes after the grid read
// its first page are never mixed with the rows it read: the grid reads them again, and its view
// follows.
#include "Error.h"
#include "FilterQuery.h"
#include "GridModel.h"
#include "PgConnection.h"
#include "Schema.h"
#include "Tdm.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>

#include <cstdlib>
#include <set>

namespace bm {
namespace {

using namespace Qt::StringLiterals;

using bm::test::serverUri;

// More rows than the first page and the rows read from the end hold, so the middle is read as
// it is on a large table.
constexpr int kRows = 3000;

// The same rows in table 104 of both herd databases: ties and NULLs in every sort column, text
// that differs only in case.
void fill(Tdm &dm)
{
    Transaction t(dm);
    Stmt insert
            = dm.prepare(u"INSERT INTO \"104\" (\"HerdCode\", \"CowID\", \"TestDate\", \"Milk\", "
                         "\"CellCount\") "
                         "VALUES (?1, ?2, ?3, ?4, ?5)"_s);
    static const QStringList herds{u"ab01"_s, u"AB01"_s, u"Äb02"_s, u"äB02"_s, u"zz09"_s};
    for (int i = 0; i < kRows; ++i) {
        insert->bindValue(1, i % 11 == 0 ? QVariant() : QVariant(herds.at(i % herds.size())));
        insert->bindValue(2, u"C%1"_s.arg(i));
        insert->bindValue(3, i % 7 == 0 ? QVariant()
                                        : QVariant(isoDate(QDate(2020, 1, 1).addDays(i % 40))));
        insert->bindValue(4, i % 13 == 0 ? QVariant() : QVariant(double(i % 17) + 0.25));
        insert->bindValue(5, (i * 7919) % 1000);
        insert->run();
    }
    t.commit();
}

// Every row of the model as the grid shows it, one text each, read in `order`.
QStringList shown(GridModel &model, const std::vector<int> &order)
{
    QStringList rows(model.rowCount());
    for (int r : order) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c)
            cells << model.index(r, c).data().toString();
        rows[r] = cells.join(u'|');
    }
    return rows;
}

// The first row where the two differ, as text ("" when none).
std::string firstDifference(const QStringList &server, const QStringList &local)
{
    if (server.size() != local.size())
        return "row counts differ";
    for (qsizetype i = 0; i < local.size(); ++i) {
        if (server.at(i) != local.at(i))
            return u"row %1: server \"%2\", SQLite \"%3\""_s.arg(i)
                    .arg(server.at(i), local.at(i))
                    .toStdString();
    }
    return {};
}

// The last row, then rows in the middle, then every row from the first: the paths a view takes
// after Ctrl+End, a drag of the scroll bar and scrolling.
std::vector<int> readingOrder(int count)
{
    std::vector<int> order{count - 1, count / 2, count / 2 + 200, 700};
    for (int r = 0; r < count; ++r)
        order.push_back(r);
    return order;
}

class GridServerTest : public ::testing::Test
{
protected:
    // Views of the model, and the re-reads it queues, need the application and its event loop.
    // It goes with the suite: destroyed, it lets go of what the fonts of the views took.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "pg_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            s_application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_application;
        s_application = nullptr;
    }
    static inline QApplication *s_application = nullptr;

    void SetUp() override
    {
        ASSERT_FALSE(serverUri().isEmpty()) << "BM_TEST_POSTGRES names no server";
        m_schema = u"grid%1"_s.arg(QCoreApplication::applicationPid());
        {
            db::PgConnection admin(serverUri());
            admin.execScript(u"BEGIN; SELECT pg_advisory_xact_lock(16971, 0); CREATE EXTENSION "
                             "IF NOT EXISTS citext; COMMIT; DROP SCHEMA IF EXISTS %1 CASCADE; "
                             "CREATE SCHEMA %1"_s.arg(m_schema));
        }
        const QString uri = bm::test::schemaUri(m_schema);
        {
            db::PgConnection made(uri);
            createTables(made, m_home.path());
        }
        m_server = std::make_unique<Tdm>(m_home.path());
        m_server->setServer(uri);
        m_server->ConnectDB();
        fill(m_home.dm());
        fill(*m_server);
    }

    void TearDown() override
    {
        m_server.reset();
        try {
            db::PgConnection admin(serverUri());
            admin.execScript(u"DROP SCHEMA IF EXISTS %1 CASCADE"_s.arg(m_schema));
        } catch (...) {
        }
    }

    FilterQuery query(Tdm &dm, const QString &sort, bool descending, const QString &field = {},
                      int op = -1, const QString &value = {})
    {
        FilterState state;
        state.table = u"104"_s;
        state.field = field;
        state.op = op;
        state.startText = value;
        state.startTextEnabled = op != opEmpty && op != opNotEmpty;
        state.endTextEnabled = op == opBetween;
        if (!sort.isEmpty())
            state.sort = {sort, descending ? SortDirection::Descending : SortDirection::Ascending};
        return buildFilterQuery(
                state, [&](const QString &f) { return GetFieldType(dm, state.table, f); },
                dm.connection().caseless());
    }

    test::TestHome m_home;
    QString m_schema;
    std::unique_ptr<Tdm> m_server;
};

TEST_F(GridServerTest, showsTheRowsAndOrderOfSQLiteFromEveryPlace)
{
    struct Case
    {
        const char *name;
        QString sort;
        bool descending;
        QString field;
        int op;
        QString value;
    };
    const Case cases[] = {
            {"unsorted", {}, false, {}, -1, {}},
            {"numberWithTiesAndNulls", u"Milk"_s, false, {}, -1, {}},
            {"numberDown", u"Milk"_s, true, {}, -1, {}},
            {"textTiesWithoutCase", u"HerdCode"_s, false, {}, -1, {}},
            {"dateDown", u"TestDate"_s, true, {}, -1, {}},
            {"filteredAndSorted", u"CellCount"_s, false, u"HerdCode"_s, opNotEmpty, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GridModel local(m_home.dm());
        GridModel server(*m_server);
        try {
            local.setQuery(query(m_home.dm(), c.sort, c.descending, c.field, c.op, c.value));
        } catch (const Error &e) {
            FAIL() << e.message().toStdString();
        }
        try {
            server.setQuery(query(*m_server, c.sort, c.descending, c.field, c.op, c.value));
        } catch (const Error &e) {
            FAIL() << e.message().toStdString();
        }
        ASSERT_EQ(server.rowCount(), local.rowCount());
        ASSERT_GT(local.rowCount(), 1200);
        const std::vector<int> order = readingOrder(local.rowCount());
        EXPECT_EQ(firstDifference(shown(server, order), shown(local, order)), "");
        // A row in the middle is cheap on the server once its order is kept there.
        EXPECT_TRUE(server.rowIsCheap(local.rowCount() / 2 + 500));
    }
}

TEST_F(GridServerTest, editsKeepTheirPlacesAsOnSQLite)
{
    // Edits in the first page, the middle and the last rows of a sorted table, then a new row
    // (which needs the whole order) that is dropped again: both engines show the same rows.
    GridModel local(m_home.dm());
    GridModel server(*m_server);
    local.setQuery(query(m_home.dm(), u"Milk"_s, false));
    server.setQuery(query(*m_server, u"Milk"_s, false));
    const int milk = local.columnIndex(u"Milk"_s);
    const int count = local.rowCount();
    for (GridModel *model : {&local, &server}) {
        for (int row : {5, count / 2, count - 3}) {
            // The new value would sort elsewhere; the row stays where it was until re-read.
            ASSERT_TRUE(model->setData(model->index(row, milk), u"99.5"_s));
            model->submitRow();
        }
        EXPECT_TRUE(model->index(count / 2, milk).data().toString().startsWith(u"99"_s));
        model->insertRowAt(count / 3);
        model->revertRow();
    }
    // The grid's own edits are not taken for someone else's: nothing is read again.
    QCoreApplication::processEvents();
    const std::vector<int> order = readingOrder(count);
    EXPECT_EQ(firstDifference(shown(server, order), shown(local, order)), "");

    // Read again, the edited rows are where the sort puts them, on both.
    local.reopen();
    server.reopen();
    EXPECT_EQ(firstDifference(shown(server, order), shown(local, order)), "");
    EXPECT_EQ(local.index(count - 1, milk).data(), server.index(count - 1, milk).data());
}

TEST_F(GridServerTest, deleteBeyondRowsOthersRemovedIsRefused)
{
    // Someone else removes rows after the grid read its last rows. A delete of the grid's last
    // row reads the order again, which now ends before that row: the delete is refused, nothing
    // is deleted, and the grid reads its rows again.
    GridModel server(*m_server);
    server.setQuery(query(*m_server, {}, false));
    const int last = server.rowCount() - 1;
    const int cow = server.columnIndex(u"CowID"_s);
    ASSERT_EQ(server.index(last, cow).data(), u"C%1"_s.arg(kRows - 1));
    {
        Tdm other(m_home.path());
        other.setServer(m_server->server());
        other.ConnectDB();
        other.exec(u"DELETE FROM \"104\" WHERE \"CowID\" IN ('C1', 'C2', 'C3')"_s);
    }
    try {
        server.deleteRow(last);
        ADD_FAILURE() << "the delete was not refused";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(u"removed rows"_s)) << e.message().toStdString();
    }
    EXPECT_EQ(m_server->countRows(u"SELECT * FROM \"104\""_s), kRows - 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.rowCount(), kRows - 3);
    EXPECT_EQ(server.index(server.rowCount() - 1, cow).data(), u"C%1"_s.arg(kRows - 1));
}

TEST_F(GridServerTest, rowsOthersAddOrRemoveAfterTheFirstPageAreReadAgainWhole)
{
    // The grid reads its first page; someone else removes rows in the first pages and further
    // on, and adds one; then the grid reads further. It never mixes the order it read with the
    // order of now: it reads every row again (a model reset, out of data()), and then shows each
    // row of the table once, and its view as many rows.
    enum Action { ReadMiddle, ReadNearEnd, Delete, Insert, EditPending };
    struct Case
    {
        const char *name;
        QString sort;
        Action action;
    };
    const Case cases[] = {
            {"middleUnsorted", {}, ReadMiddle},
            {"middleSorted", u"Milk"_s, ReadMiddle},
            {"nearTheEndSorted", u"Milk"_s, ReadNearEnd},
            {"deleteNeedsTheWholeOrder", {}, Delete},
            {"insertNeedsTheWholeOrder", u"Milk"_s, Insert},
            {"anEditInProgressIsWrittenFirst", {}, EditPending},
    };
    const QString table = u"SELECT * FROM \"104\""_s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server->exec(u"DELETE FROM \"104\""_s);
        fill(*m_server);
        GridModel model(*m_server);
        model.setQuery(query(*m_server, c.sort, false));
        QTableView view;
        view.setModel(&model);
        const int cow = model.columnIndex(u"CowID"_s);
        const int cells = model.columnIndex(u"CellCount"_s);
        ASSERT_EQ(model.rowCount(), kRows);
        ASSERT_FALSE(model.index(3, cow).data().toString().isEmpty()); // the first page
        if (c.action == EditPending) {
            ASSERT_TRUE(model.setData(model.index(3, cells), u"4242"_s));
        }
        {
            Tdm other(m_home.path());
            other.setServer(m_server->server());
            other.ConnectDB();
            other.exec(u"DELETE FROM \"104\" WHERE \"CowID\" IN ('C5', 'C60', 'C127', 'C130', "
                       "'C200', 'C1500', 'C2500', 'C2990'); INSERT INTO \"104\" (\"HerdCode\", "
                       "\"CowID\", \"Milk\") VALUES ('ab01', 'X1', 3.25)"_s);
        }
        const qint64 now = m_server->countRows(table);
        ASSERT_EQ(now, kRows - 7);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        switch (c.action) {
        case ReadMiddle:
        case EditPending:
            // As the view paints a row there: nothing is reset from inside data().
            model.index(kRows / 2, cow).data();
            EXPECT_EQ(resets.count(), 0);
            EXPECT_EQ(model.rowCount(), kRows);
            break;
        case ReadNearEnd:
            model.index(kRows - 300, cow).data();
            EXPECT_EQ(resets.count(), 0);
            break;
        case Delete:
            try {
                model.deleteRow(300);
                ADD_FAILURE() << "the delete was not refused";
            } catch (const Error &e) {
                EXPECT_TRUE(e.message().contains(u"nothing was deleted"_s))
                        << e.message().toStdString();
            }
            EXPECT_EQ(m_server->countRows(table), now);
            break;
        case Insert:
            try {
                model.insertRowAt(300);
                ADD_FAILURE() << "the new row was not refused";
            } catch (const Error &e) {
                EXPECT_TRUE(e.message().contains(u"no row was added"_s))
                        << e.message().toStdString();
            }
            EXPECT_EQ(model.pendingRow(), -1);
            break;
        }
        if (c.action == EditPending) {
            // The re-read waits for the edit, which then goes to the row it was typed in.
            QCoreApplication::processEvents();
            EXPECT_EQ(resets.count(), 0);
            EXPECT_EQ(model.pendingRow(), 3);
            const QString edited = model.index(3, cow).data().toString();
            model.submitRow();
            EXPECT_EQ(m_server->countRows(u"SELECT * FROM \"104\" WHERE \"CowID\" = '%1' AND "
                                          "\"CellCount\" = 4242"_s.arg(edited)),
                      1);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(resets.count(), 1);
        ASSERT_EQ(model.rowCount(), now);
        EXPECT_EQ(view.verticalHeader()->count(), model.rowCount());
        // Every row of the table once, none twice, read from the end, the middle and the start.
        model.index(model.rowCount() - 1, cow).data();
        model.index(model.rowCount() / 2, cow).data();
        std::set<QString> cows;
        for (int r = 0; r < model.rowCount(); ++r) {
            const QString id = model.index(r, cow).data().toString();
            EXPECT_TRUE(cows.insert(id).second) << "row " << r << " shows " << id.toStdString();
        }
        std::set<QString> stored;
        Stmt ids = m_server->prepare(u"SELECT \"CowID\" FROM \"104\""_s);
        while (ids->next())
            stored.insert(ids->string(0));
        EXPECT_TRUE(cows == stored);
        EXPECT_EQ(resets.count(), 1);
    }
}

} // namespace
} // namespace bm
