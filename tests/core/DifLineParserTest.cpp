#include "DifLineParser.h"
#include "Error.h"
#include "SmallLayout.h"
#include "TestSupport.h"
#include "Text.h"

#include <gtest/gtest.h>

using namespace bm;
using namespace Qt::StringLiterals;

namespace {

using test::kSmallLayout;
using test::smallLine;

QString cellString(const DifLines &out, const DifLine &l, size_t column)
{
    const Cell &c = out.cells[l.firstCell + column];
    switch (c.kind) {
    case Cell::Kind::Null:
        return u"<null>"_s;
    case Cell::Kind::Integer:
        return QString::number(c.integer);
    case Cell::Kind::Real:
        return QString::number(c.real) + u'r';
    case Cell::Kind::Text:
        return QString::fromUtf8(out.cellText(l, column));
    }
    return {};
}

// A parsed line in one string: "<file line>:<record number> <outcome> ...".
QString describe(const DifLines &out, const DifLine &l)
{
    QString s = u"%1:%2 "_s.arg(l.fileLine).arg(l.lineNo);
    const auto fieldName = [&](size_t column) {
        return l.version->columns[column].def->name;
    };
    switch (l.outcome) {
    case DifLine::Outcome::Refused: {
        const char *why[] = {"", "other type", "no fields", "no layout"};
        s += u"refused, "_s + QLatin1StringView(why[int(l.refusal)]);
        if (l.refusal == DifLine::Refusal::NoLayout)
            s += u" '%1' %2%3"_s.arg(QChar(l.versionChar), l.version->defName,
                                     l.version->missing ? u" missing"_s : QString());
        return s;
    }
    case DifLine::Outcome::Failed:
        return s
               + u"failed at %1 '%2'%3"_s.arg(fieldName(l.badColumn),
                                              QString::fromUtf8(out.cellText(l, l.badColumn)),
                                              l.notWhole ? u", not whole"_s : QString());
    case DifLine::Outcome::Fatal:
        try {
            std::rethrow_exception(out.exceptions[l.exception]);
        } catch (const Error &e) {
            return s + u"fatal at %1: %2"_s.arg(fieldName(l.badColumn), e.message());
        }
        return s + u"fatal"_s;
    case DifLine::Outcome::Stop:
        return s + u"stop"_s;
    case DifLine::Outcome::Good:
        break;
    }
    QStringList cells;
    for (size_t i = 0; i < l.version->columns.size(); ++i)
        cells << cellString(out, l, i);
    s += cells.join(u'|');
    for (quint32 e = 0; e < l.errors; ++e)
        s += u" bad date "_s + fieldName(out.errorColumns[l.firstError + e]);
    return s;
}

struct Parsed
{
    QStringList lines;
    QByteArray wholeLine; // the first line as kept for the problem list
};

// Parses `bytes` as a file of record type 104 named by DIF104V9.ini.
Parsed parse(test::TestHome &home, const QByteArray &bytes, bool wholeLines = false)
{
    DifLineParser parser(home.path(), u"DIF104V9.ini"_s, wholeLines);
    TextReader reader(home.write(u"in.104"_s, bytes));
    DifLines out;
    while (reader.next())
        parser.parse(reader, out);
    Parsed p;
    for (const DifLine &l : out.lines)
        p.lines << describe(out, l);
    if (!out.lines.empty())
        p.wholeLine = out.lineText(out.lines.front()).toByteArray();
    return p;
}

} // namespace

TEST(DifLineParser, eachFieldByItsTypeAndEachKindOfFault)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
            {"a good line",
             smallLine("HERD0001", "212", "255", "20210815", "4.5"),
             {u"1:1 104|9|HERD0001|212|25.5r|2021-08-15|4.5r"_s}},
            {"signs, quotes and an exponent",
             smallLine("H'2\"3", "-3", "-25", "20210101", "3e-1"),
             {u"1:1 104|9|H'2\"3|-3|-2.5r|2021-01-01|0.3r"_s}},
            {"a number with decimals is a real",
             smallLine("H1", "1.5"),
             {u"1:1 104|9|H1|1.5r|<null>|<null>|<null>"_s}},
            {"a bad date is Null, the line kept",
             smallLine("H1", "", "", "20210230"),
             {u"1:1 104|9|H1|<null>|<null>|<null>|<null> bad date TestDate"_s}},
            {"a number field that holds no number",
             smallLine("H1", "12X"),
             {u"1:1 failed at CellCount '12X'"_s}},
            {"a scaled float with decimals",
             smallLine("H1", "", "12.5"),
             {u"1:1 failed at Milk '12.5', not whole"_s}},
            {"a plain float that holds no number",
             smallLine("H1", "", "", "", "inf"),
             {u"1:1 failed at FatPercent 'inf'"_s}},
            {"the first field that is no number is named",
             smallLine("H1", "X", "1.5", "20211301"),
             {u"1:1 failed at CellCount 'X'"_s}},
            {"a short line: the missing fields are Null",
             "1049H1\r\n",
             {u"1:1 104|9|H1|<null>|<null>|<null>|<null>"_s}},
            {"a line cut inside a field",
             "1049H1      12",
             {u"1:1 104|9|H1|12|<null>|<null>|<null>"_s}},
            {"blank lines count in the file only",
             "\r\n  \t\r\n1049H1\r\n",
             {u"3:1 104|9|H1|<null>|<null>|<null>|<null>"_s}},
            {"another record type", "1039H1\r\n", {u"1:1 refused, other type"_s}},
            {"only the record type", "104\r\n", {u"1:1 refused, no fields"_s}},
            {"a row of empty fields as it is written: code, version and blanks",
             "1049" + QByteArray(26, ' ') + "\r\n",
             {u"1:1 104|9|<null>|<null>|<null>|<null>|<null>"_s}},
            {"a version without a layout",
             smallLine("H1") + "1047H2\r\n",
             {u"1:1 104|9|H1|<null>|<null>|<null>|<null>"_s,
              u"2:2 refused, no layout '7' DIF104V7.ini missing"_s}},
            {"UTF-8: fields sliced by characters, not bytes",
             QString(u"1049Caf\u00e9      212"_s).toUtf8(),
             {u"1:1 104|9|Caf\u00e9|212|<null>|<null>|<null>"_s}},
            {"Windows-1252",
             "1049Caf\xE9      212\r\n",
             {u"1:1 104|9|Caf\u00e9|212|<null>|<null>|<null>"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        home.writeLayout(u"DIF104V9.ini"_s, kSmallLayout);
        EXPECT_EQ(parse(home, c.bytes).lines, c.lines);
    }
}

// A line of a second version is read with its own layout; the layout the caller names reads
// the first line's version, whatever its name says.
TEST(DifLineParser, eachVersionByItsOwnLayout)
{
    test::TestHome home;
    home.writeLayout(u"DIF104V9.ini"_s, kSmallLayout);
    home.writeLayout(u"DIF104V8.ini"_s, "[Records]\n01=RecordType,String,1,3\n"
                                        "02=VersionNo,Number,4,1\n03=Whole,String,5,20\n");
    EXPECT_EQ(parse(home, smallLine("H1", "7") + "1048H1      7\r\n" + smallLine("H2", "8")).lines,
              (QStringList{u"1:1 104|9|H1|7|<null>|<null>|<null>"_s, u"2:2 104|8|H1      7"_s,
                           u"3:3 104|9|H2|8|<null>|<null>|<null>"_s}));
}

// What a layout's fault does: a scale that is no integer ends the command at the first line
// that needs it (the line says where); a bad start or width at the first line of its version.
TEST(DifLineParser, aLayoutFaultShowsWhereItIsFirstUsed)
{
    test::TestHome home;
    home.writeLayout(u"DIF104V9.ini"_s, "[Records]\n01=RecordType,String,1,3\n"
                                        "02=VersionNo,Number,4,1\n03=Milk,Float,5,4,x\n");
    EXPECT_EQ(parse(home, "1049\r\n1049     \r\n1049 255\r\n").lines,
              (QStringList{u"1:1 refused, no fields"_s, u"2:2 104|9|<null>"_s,
                           u"3:3 fatal at Milk: 'x' is not a valid integer value"_s}));

    home.writeLayout(u"DIF104V9.ini"_s, "[Records]\n01=RecordType,String,1,3\n02=X,String,4,w\n");
    try {
        parse(home, "1049H1\r\n");
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(),
                  u"The layout DIF104V9.ini, field X: 'w' is not a valid integer value"_s);
    }
}

// The line is kept whole for the problem list: an ASCII line always, any other when asked.
TEST(DifLineParser, wholeLinesAreKeptForTheProblemList)
{
    test::TestHome home;
    home.writeLayout(u"DIF104V9.ini"_s, kSmallLayout);
    EXPECT_EQ(parse(home, "1049H1  \r\n").wholeLine, "1049H1  ");
    const QByteArray utf8 = QString(u"1049Caf\u00e9"_s).toUtf8();
    EXPECT_EQ(parse(home, utf8, false).wholeLine, QByteArray());
    EXPECT_EQ(parse(home, utf8, true).wholeLine, utf8);
    EXPECT_EQ(parse(home, "1049Caf\xE9", true).wholeLine, utf8);
}
