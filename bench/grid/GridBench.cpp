// bm-bench-grid --home DIR [--database URL] --table CODE [--sort COLUMN [--desc]] [--shown N]
//               [--last] [--sql] [--every MS (--count N | --while FILE)]
//
// Does what the main window does when it re-queries a table: builds the browse statement from
// the filter bar's state (here: a table and a sort column, as a title click leaves them), runs
// it through the grid's model (row count and first page), and reads the cells of the first N
// rows as the grid shows them. With --last it then reads the last row too, as a jump to the end
// of the grid does. Prints the row count and a checksum of the texts read. With --sql it prints
// the statements the model runs instead (one per line), for the reference run. --database names
// a herd database on a PostgreSQL server, as for brindlemark-cli. With --every it re-queries
// again and again, MS milliseconds apart, N times or while FILE exists, timing each re-query,
// and prints how many ran, the slowest and the median (milliseconds).
#include "Error.h"
#include "FilterQuery.h"
#include "GridModel.h"
#include "PgConnection.h"
#include "Tdm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption home(u"home"_s, u"Program folder."_s, u"DIR"_s);
    const QCommandLineOption database(u"database"_s, u"Server database."_s, u"URL"_s);
    const QCommandLineOption table(u"table"_s, u"Record type."_s, u"CODE"_s, u"104"_s);
    const QCommandLineOption sort(u"sort"_s, u"Sort column."_s, u"COLUMN"_s);
    const QCommandLineOption desc(u"desc"_s, u"Sort descending."_s);
    const QCommandLineOption shown(u"shown"_s, u"Rows shown."_s, u"N"_s, u"40"_s);
    const QCommandLineOption last(u"last"_s, u"Read the last row too."_s);
    const QCommandLineOption sql(u"sql"_s, u"Print the statements instead."_s);
    const QCommandLineOption every(u"every"_s, u"Re-query every MS milliseconds."_s, u"MS"_s);
    const QCommandLineOption count(u"count"_s, u"Re-queries to run."_s, u"N"_s);
    const QCommandLineOption whileFile(u"while"_s, u"Re-query while FILE exists."_s, u"FILE"_s);
    parser.addOptions(
            {home, table, sort, desc, shown, last, sql, database, every, count, whileFile});
    parser.process(app);
    if (!parser.isSet(home))
        parser.showHelp(2);

    try {
        bm::Tdm dm(QDir(parser.value(home)).absolutePath() + u'/');
        if (parser.isSet(database))
            dm.setServer(parser.value(database));
        dm.ConnectDB();
        bm::FilterState state;
        state.table = parser.value(table);
        if (parser.isSet(sort))
            state.sort = {parser.value(sort), parser.isSet(desc) ? bm::SortDirection::Descending
                                                                 : bm::SortDirection::Ascending};
        const bm::FilterQuery query = bm::buildFilterQuery(
                state,
                [&](const QString &field) { return bm::GetFieldType(dm, state.table, field); },
                dm.connection().caseless());
        if (parser.isSet(sql)) {
            for (const QString &statement :
                 bm::GridModel::statements(query, parser.isSet(last), dm.onServer()))
                std::printf("%s;\n", qPrintable(dm.onServer() ? bm::db::pgPlaceholders(statement)
                                                              : statement));
            return 0;
        }
        bm::GridModel model(dm);
        size_t checksum = 0;
        const auto requery = [&] {
            model.setQuery(query);
            const int rows = std::min(model.rowCount(), parser.value(shown).toInt());
            checksum = 0;
            auto read = [&](int row) {
                for (int c = 0; c < model.columnCount(); ++c)
                    checksum += qHash(model.index(row, c).data().toString());
            };
            for (int r = 0; r < rows; ++r)
                read(r);
            if (parser.isSet(last) && model.rowCount() > 0)
                read(model.rowCount() - 1);
        };
        if (!parser.isSet(every)) {
            requery();
            std::printf("%d rows, checksum %zx\n", model.rowCount(), checksum);
            return 0;
        }
        // Re-queries at a steady pace, as a window that re-reads its grid while others work.
        const int pause = parser.value(every).toInt();
        const int times = parser.value(count).toInt();
        const QString flag = parser.value(whileFile);
        std::vector<double> took;
        QElapsedTimer clock;
        while (!flag.isEmpty() ? QFile::exists(flag) : int(took.size()) < times) {
            clock.start();
            requery();
            took.push_back(double(clock.nsecsElapsed()) / 1e6);
            QThread::msleep(std::max<qint64>(0, pause - clock.elapsed()));
        }
        if (took.empty())
            throw bm::Error(u"No re-query ran"_s);
        std::vector<double> sorted = took;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%zu requeries, slowest %.1f ms, median %.1f ms, %d rows\n", took.size(),
                    sorted.back(), sorted[sorted.size() / 2], model.rowCount());
    } catch (const bm::Error &e) {
        std::fprintf(stderr, "bm-bench-grid: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
