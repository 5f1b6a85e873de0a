// Several people on one herd database on a PostgreSQL server, each in a window of their own: a
// login that may only read, edits that meet someone else's change, and bulk commands of others
// that show in an open window.
#include "GuiFixture.h"
#include "TfrmHerdSummary.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

using bm::test::psql;
using bm::test::schemaUri;
using bm::test::serverUri;

// A schema of its own holding the sample data set, loaded by the command-line program.
struct ServerHerd
{
    QString schema;
    explicit ServerHerd(const QString &name)
        : schema(u"%1%2"_s.arg(name).arg(QCoreApplication::applicationPid()))
    {
        psql(u"DROP SCHEMA IF EXISTS %1 CASCADE; CREATE SCHEMA %1"_s.arg(schema));
        QTemporaryDir home;
        const QString failed
                = bm::test::loadSample(QStringLiteral(BM_CLI_PATH), home.path(), uri());
        if (!failed.isEmpty())
            qFatal("%s", qPrintable(failed));
    }
    ~ServerHerd() { psql(u"DROP SCHEMA %1 CASCADE"_s.arg(schema)); }
    // The herd database as `user` names it.
    QString uri(const QString &user = u"postgres"_s) const
    {
        QUrl url(schemaUri(schema));
        QUrlQuery query(url);
        query.removeAllQueryItems(u"user"_s);
        query.addQueryItem(u"user"_s, user);
        url.setQuery(query);
        return url.toString(QUrl::FullyEncoded);
    }
    QString value(const QString &sql) const
    {
        return psql(u"SET search_path = %1; %2"_s.arg(schema, sql)).out.trimmed();
    }
};

// Shows the window on the herd database `uri`, as it opens the database chosen last time.
bool showOn(MainWindowFixture &f, const QString &uri)
{
    QSettings(f.home.path() + u"Brindlemark.ini"_s, QSettings::IniFormat)
            .setValue(u"Database/Server"_s, uri);
    return f.show() && f.prompter.errors.isEmpty();
}

QLineEdit *editor()
{
    return qobject_cast<QLineEdit *>(QApplication::focusWidget());
}

} // namespace

class ManyPeopleTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(!serverUri().isEmpty(), "BM_TEST_POSTGRES names no server"); }
    void aReadingLoginBrowsesButChangesNothing();
    void anEditMeetingSomeoneElsesChangeKeepsTheTypedText();
    void anotherWindowsCommandShowsInThisOne();
    void rowsRemovedUnannouncedAreListedAgainAsTheGridReadsOn();
};

void ManyPeopleTest::aReadingLoginBrowsesButChangesNothing()
{
    const ServerHerd herd(u"reader"_s);
    QCOMPARE(psql(u"DO $$ BEGIN CREATE ROLE bm_window_reader LOGIN; EXCEPTION WHEN "
                  "duplicate_object THEN NULL; END $$; GRANT USAGE ON SCHEMA %1 TO "
                  "bm_window_reader; GRANT SELECT ON ALL TABLES IN SCHEMA %1 TO "
                  "bm_window_reader"_s.arg(herd.schema))
                     .exitCode,
             0);
    MainWindowFixture f;
    QVERIFY(showOn(f, herd.uri(u"bm_window_reader"_s)));
    const QString refusal = u"bm_window_reader may only read this herd database."_s;
    QVERIFY2(f.frmMain.message().endsWith(refusal), qPrintable(f.frmMain.message()));

    for (const char *change :
         {"LoadFiles1", "ApplyFilterToCurrentTable1", "RemoveFilteredDataFromCurrrentTable1",
          "RemoveDataForCowsNotIn1021", "RemoveCowsNotIn1031", "ChangeHerdcode1",
          "MergeNationalIDs1", "Analyse1", "Undo1"})
        QVERIFY2(!f.child<QAction>(change)->isEnabled(), change);
    for (const char *read : {"SaveFiles1", "OpenDatabase1"})
        QVERIFY2(f.child<QAction>(read)->isEnabled(), read);

    // Browsing and sorting go on; typing opens no editor, Insert and Ctrl+Delete do nothing
    // but say why.
    f.clickTab(u"104"_s);
    QTRY_COMPARE(f.model()->rowCount(), 190);
    f.clickTitle(u"Milk"_s);
    QTRY_COMPARE(f.model()->index(0, f.model()->columnIndex(u"Milk"_s)).data().toString(),
                 herd.value(uR"(SELECT min("Milk") FROM "104")"_s));
    f.clickCell(0, u"CowID"_s);
    // The charts read only.
    f.frmMain.HerdSummary1Click();
    QTRY_VERIFY(f.frmMain.frmHerdSummary() && f.frmMain.frmHerdSummary()->isVisible());
    f.frmMain.frmHerdSummary()->close();
    QTest::keyClicks(f.grid(), u"X"_s);
    QTest::keyClick(f.grid(), Qt::Key_F2);
    QVERIFY(!f.grid()->editing());
    QTest::keyClick(f.grid(), Qt::Key_Insert);
    QTest::keyClick(f.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(f.model()->rowCount(), 190);
    QVERIFY(f.prompter.questions.isEmpty());
    QCOMPARE(f.frmMain.message(), refusal);
    QVERIFY2(f.prompter.errors.isEmpty(), qPrintable(f.prompter.errors.join(u'\n')));
    QCOMPARE(herd.value(uR"(SELECT count(*) FROM "104")"_s), u"190"_s);

    // The same window on a login that may write has them all again.
    f.frmMain.close();
    MainWindowFixture writer;
    QVERIFY(showOn(writer, herd.uri()));
    QVERIFY(writer.child<QAction>("ChangeHerdcode1")->isEnabled());
    QVERIFY(writer.model()->flags(writer.model()->index(0, 0)) & Qt::ItemIsEditable);
    psql(u"REVOKE ALL ON ALL TABLES IN SCHEMA %1 FROM bm_window_reader; REVOKE USAGE ON SCHEMA "
         "%1 FROM bm_window_reader"_s.arg(herd.schema));
}

void ManyPeopleTest::anEditMeetingSomeoneElsesChangeKeepsTheTypedText()
{
    const ServerHerd herd(u"edits"_s);
    MainWindowFixture f;
    QVERIFY(showOn(f, herd.uri()));
    f.clickTab(u"104"_s);
    QTRY_COMPARE(f.model()->rowCount(), 190);
    const auto cell = [&](int row, const QString &column) {
        return f.model()->index(row, f.model()->columnIndex(column)).data(Qt::EditRole).toString();
    };
    // The other person finds a row by its cow and test day.
    const auto where = [&](int row) {
        return uR"(WHERE "CowID" = '%1' AND "TestDate" = '%2')"_s.arg(
                cell(row, u"CowID"_s), QDate::fromString(cell(row, u"TestDate"_s),
                                                         QLocale().dateFormat(QLocale::ShortFormat))
                                               .toString(Qt::ISODate));
    };
    QCOMPARE(herd.value(uR"(SELECT count(*) FROM "104" )"_s + where(2)), u"1"_s);

    // Changed meanwhile: refused, naming what changed; the typed text is back in the editor and
    // the rest of the row shows as it now is.
    f.clickCell(2, u"Milk"_s);
    const QString milkBefore
            = f.model()->index(2, f.model()->columnIndex(u"Milk"_s)).data().toString();
    QVERIFY(f.activate());
    QTest::keyClicks(f.grid(), u"6"_s);
    QTRY_VERIFY(editor());
    QTest::keyClicks(editor(), u"6.5"_s);
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(psql(uR"(UPDATE %1."104" SET "Milk" = 1.5, "FatPercent" = 9.25 )"_s.arg(herd.schema)
                  + where(2))
                     .exitCode,
             0);
    QTest::keyClick(f.grid(), Qt::Key_Down);
    QTRY_COMPARE(f.prompter.errors.size(), 1);
    const QString refused = f.prompter.errors.first();
    QVERIFY2(refused.contains(u"Someone else changed this row of table 104"_s)
                     && refused.contains(u"Milk %1, now 1.5"_s.arg(milkBefore))
                     && refused.contains(u"FatPercent"_s),
             qPrintable(refused));
    QTRY_VERIFY(editor());
    QCOMPARE(editor()->text(), u"66.5"_s);
    QCOMPARE(f.grid()->currentIndex().row(), 2);
    QCOMPARE(f.model()->index(2, f.model()->columnIndex(u"FatPercent"_s)).data().toString(),
             u"9.25"_s);
    QCOMPARE(herd.value(uR"(SELECT "Milk" FROM "104" )"_s + where(2)), u"1.5"_s);
    // Escape twice drops it: the row as the other person left it. The grid then lists the table
    // again, as their change moved the row in the server's order (past the first page the grid
    // had read).
    const QString changedRow = where(2);
    QTest::keyClick(editor(), Qt::Key_Escape);
    QTest::keyClick(f.grid(), Qt::Key_Escape);
    QCOMPARE(f.model()->pendingRow(), -1);
    QTRY_VERIFY(where(2) != changedRow);
    QCOMPARE(f.model()->rowCount(), 190);
    int moved = f.model()->rowCount() - 1;
    while (moved > 0 && where(moved) != changedRow)
        --moved;
    QCOMPARE(f.model()->index(moved, f.model()->columnIndex(u"Milk"_s)).data().toString(),
             u"1.5"_s);

    // Retried where it now is: written over the values now seen.
    f.clickCell(moved, u"Milk"_s);
    QTest::keyClicks(f.grid(), u"7"_s);
    QTRY_VERIFY(editor());
    QTest::keyClick(editor(), Qt::Key_Return);
    QTest::keyClick(f.grid(), Qt::Key_Up);
    QTRY_COMPARE(herd.value(uR"(SELECT "Milk" FROM "104" )"_s + changedRow), u"7"_s);
    QCOMPARE(f.prompter.errors.size(), 1);

    // Removed meanwhile: the edit is refused with what was typed, and the row leaves the grid.
    const QString gone = where(5);
    f.clickCell(5, u"Milk"_s);
    QTest::keyClicks(f.grid(), u"8"_s);
    QTRY_VERIFY(editor());
    QTest::keyClick(editor(), Qt::Key_Return);
    QCOMPARE(psql(uR"(DELETE FROM %1."104" )"_s.arg(herd.schema) + gone).exitCode, 0);
    QTest::keyClick(f.grid(), Qt::Key_Up);
    QTRY_COMPARE(f.prompter.errors.size(), 2);
    QVERIFY2(f.prompter.errors.last().contains(u"Someone else removed this row of table 104"_s)
                     && f.prompter.errors.last().contains(u"What you typed: Milk 8."_s),
             qPrintable(f.prompter.errors.last()));
    QCOMPARE(f.model()->rowCount(), 189);
    QCOMPARE(herd.value(uR"(SELECT count(*) FROM "104")"_s), u"189"_s);

    // Ctrl+Delete of a row changed meanwhile deletes nothing.
    QTRY_COMPARE(f.model()->rowCount(), 189);
    const QString changed = where(7);
    QCOMPARE(psql(uR"(UPDATE %1."104" SET "Milk" = 2.5 )"_s.arg(herd.schema) + changed).exitCode,
             0);
    f.clickCell(7, u"Milk"_s);
    f.prompter.answers = {true};
    QTest::keyClick(f.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(f.prompter.errors.size(), 3);
    // Refused by the row's own check, or before it, once the grid's order was found to differ
    // from the server's.
    QVERIFY2(f.prompter.errors.last().contains(u"it was not deleted"_s)
                     || f.prompter.errors.last().contains(u"nothing was deleted"_s),
             qPrintable(f.prompter.errors.last()));
    QCOMPARE(herd.value(uR"(SELECT "Milk" FROM "104" )"_s + changed), u"2.5"_s);
    // The grid shows the row as it now is, in its place or where the grid read again has it.
    const auto shownAsNow = [&] {
        for (int r = 0; r < f.model()->rowCount(); ++r) {
            if (where(r) == changed)
                return cell(r, u"Milk"_s) == u"2.5"_s;
        }
        return false;
    };
    QTRY_VERIFY(shownAsNow());
    QCOMPARE(f.model()->rowCount(), 189);

    // While someone else's load holds the herd data (waiting for its file, a pipe), an edit
    // waits with its typed text instead of waiting for their rows; it is written once they are
    // done.
    QTemporaryDir other;
    const QString fifo = other.path() + u"/herd.104"_s;
    QCOMPARE(bm::test::runProgram(u"mkfifo"_s, {fifo}).exitCode, 0);
    QProcess load;
    load.start(QStringLiteral(BM_CLI_PATH),
               {u"--home"_s, other.path(), u"--database"_s, herd.uri(), u"load"_s, fifo});
    QVERIFY(load.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
            herd.value(u"SELECT count(*) FROM pg_locks WHERE locktype = "
                       "'advisory' AND granted AND objid = hashtext(current_schema())::oid"_s)
                    != u"0"_s,
            10000);
    const QString busy = where(0);
    f.clickCell(0, u"Milk"_s);
    QTest::keyClicks(f.grid(), u"9"_s);
    QTRY_VERIFY(editor());
    QTest::keyClick(editor(), Qt::Key_Return);
    QTest::keyClick(f.grid(), Qt::Key_Down);
    QTRY_COMPARE(f.prompter.errors.size(), 4);
    QVERIFY2(
            f.prompter.errors.last().startsWith(u"The herd data is being changed by postgres on "_s)
                    && f.prompter.errors.last().contains(u"(load, started "_s),
            qPrintable(f.prompter.errors.last()));
    QTRY_VERIFY(editor());
    QCOMPARE(editor()->text(), u"9"_s);
    load.kill();
    load.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(
            herd.value(u"SELECT count(*) FROM pg_locks WHERE locktype = "
                       "'advisory' AND granted AND objid = hashtext(current_schema())::oid"_s),
            u"0"_s, 10000);
    QTest::keyClick(editor(), Qt::Key_Down);
    QTRY_COMPARE(herd.value(uR"(SELECT "Milk" FROM "104" )"_s + busy), u"9"_s);
    QCOMPARE(f.prompter.errors.size(), 4);
}

void ManyPeopleTest::anotherWindowsCommandShowsInThisOne()
{
    const ServerHerd herd(u"notify"_s);
    MainWindowFixture a;
    MainWindowFixture b;
    QVERIFY(showOn(a, herd.uri()));
    QVERIFY(showOn(b, herd.uri()));

    // b lists the test days with more than 10 kg of milk, sorted by milk, on a row of cow 0601.
    b.clickTab(u"104"_s);
    QTRY_COMPARE(b.model()->rowCount(), 190);
    b.pick("cmbFilter", u"Milk"_s);
    b.pick("cmbOperator", u"Is Greater Than"_s);
    QTest::keyClicks(b.child<QLineEdit>("edtStart"), u"10"_s);
    b.clickButton("btnApply");
    b.clickTitle(u"Milk"_s);
    const QString listed = herd.value(uR"(SELECT count(*) FROM "104" WHERE "Milk" > 10)"_s);
    QCOMPARE(QString::number(b.model()->rowCount()), listed);
    int row = b.model()->rowCount() - 1;
    const int cow = b.model()->columnIndex(u"CowID"_s);
    while (row > 0 && b.model()->index(row, cow).data().toString() != u"0601"_s)
        --row;
    b.clickCell(row, u"Milk"_s);
    const auto rowText = [](MainWindowFixture &f, int r) {
        QStringList cells;
        for (int c = 0; c < f.model()->columnCount(); ++c)
            cells << f.model()->index(r, c).data().toString();
        return cells.join(u'|');
    };
    const QString current = rowText(b, row);

    // a removes cow 0301's test days.
    a.clickTab(u"104"_s);
    a.pick("cmbFilter", u"CowID"_s);
    a.pick("cmbOperator", u"Is Equal To"_s);
    QTest::keyClicks(a.child<QLineEdit>("edtStart"), u"0301"_s);
    a.clickButton("btnApply");
    QCOMPARE(a.model()->rowCount(), 53);
    a.prompter.answers = {true};
    a.clickFileSubmenu("Filter1", "RemoveFilteredDataFromCurrrentTable1");
    QCOMPARE(herd.value(uR"(SELECT count(*) FROM "104")"_s), u"137"_s);

    // b says so and lists the table as it now is, under its filter and sort, on the same row.
    QTRY_COMPARE(b.frmMain.message(),
                 u"postgres ran Remove Displayed Data From Current Table: 53 records removed "
                 "from 104"_s);
    QTRY_COMPARE(QString::number(b.model()->rowCount()),
                 herd.value(uR"(SELECT count(*) FROM "104" WHERE "Milk" > 10)"_s));
    QVERIFY(b.model()->rowCount() < listed.toInt());
    QCOMPARE(b.titles()->sortIndicatorSection(), b.model()->columnIndex(u"Milk"_s));
    QVERIFY(b.titles()->isSortIndicatorShown());
    QCOMPARE(rowText(b, b.grid()->currentIndex().row()), current);
    QVERIFY(!b.shown(u"CowID"_s).contains(u"0301"_s));
    // a heard nothing of its own command: its own summary stands.
    QVERIFY2(a.frmMain.message().startsWith(u"Remove Displayed Data From Current Table: 53 "_s),
             qPrintable(a.frmMain.message()));
    QVERIFY(b.prompter.errors.isEmpty());

    // A load of someone else on another computer replaces every table: both windows hear it.
    QTemporaryDir other;
    const QString failed
            = bm::test::loadSample(QStringLiteral(BM_CLI_PATH), other.path(), herd.uri());
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const QString loaded = u"postgres ran load: 409 records removed, 462 added (12 tables)"_s;
    QTRY_COMPARE(a.frmMain.message(), loaded);
    QTRY_COMPARE(b.frmMain.message(), loaded);
    QTRY_COMPARE(a.model()->rowCount(), 53); // a's filter lists cow 0301 again

    // A load from a's File menu: b hears it and reads its table again, a keeps its own summary.
    a.prompter.choices = {QStringLiteral(BM_SOURCE_DIR) + u"/samples/herd.DIF"_s};
    a.clickFileMenu("LoadFiles1");
    QTRY_VERIFY2(b.frmMain.message().startsWith(u"postgres ran Load Files: "_s),
                 qPrintable(b.frmMain.message()));
    QVERIFY2(b.frmMain.message().contains(u"462 added (12 tables)"_s),
             qPrintable(b.frmMain.message()));
    QVERIFY2(!a.frmMain.message().startsWith(u"postgres ran "_s), qPrintable(a.frmMain.message()));
    QVERIFY(a.prompter.errors.isEmpty());
    QVERIFY(b.prompter.errors.isEmpty());
    QTRY_COMPARE(QString::number(b.model()->rowCount()),
                 herd.value(uR"(SELECT count(*) FROM "104" WHERE "Milk" > 10)"_s));
}

void ManyPeopleTest::rowsRemovedUnannouncedAreListedAgainAsTheGridReadsOn()
{
    const ServerHerd herd(u"further"_s);
    MainWindowFixture b;
    QVERIFY(showOn(b, herd.uri()));
    b.clickTab(u"104"_s);
    QTRY_COMPARE(b.model()->rowCount(), 190);
    b.clickCell(20, u"Milk"_s);
    const auto rowText = [&b](int r) {
        QStringList cells;
        for (int c = 0; c < b.model()->columnCount(); ++c)
            cells << b.model()->index(r, c).data().toString();
        return cells.join(u'|');
    };
    const QString current = rowText(20);

    // Someone else removes two rows above the current one and one past the first page, in a
    // way no notice of the program's tells of.
    herd.value(uR"(DELETE FROM "104" WHERE ctid IN (SELECT ctid FROM "104" ORDER BY ctid OFFSET 5
                   LIMIT 2) OR ctid IN (SELECT ctid FROM "104" ORDER BY ctid OFFSET 150 LIMIT 1))"_s);
    QCOMPARE(herd.value(uR"(SELECT count(*) FROM "104")"_s), u"187"_s);

    // The grid, scrolled to its end, finds the last rows no longer where it counted them: it
    // lists the table again, on the same row, and its rows, view and count agree.
    b.grid()->scrollToBottom();
    QTRY_COMPARE(b.model()->rowCount(), 187);
    QCOMPARE(b.grid()->verticalHeader()->count(), 187);
    QCOMPARE(b.grid()->currentIndex().row(), 18);
    QCOMPARE(rowText(18), current);
    QCOMPARE(b.shown(u"CowID"_s).join(u','),
             herd.value(uR"(SELECT string_agg("CowID", ',' ORDER BY ctid) FROM "104")"_s));
    QVERIFY(b.prompter.errors.isEmpty());
}

QTEST_MAIN(ManyPeopleTest)
#include "ManyPeopleTest.moc"
