#include "DifLineParser.h"

#include "Error.h"
#include "NumberText.h"
#include "Text.h"

#include <QDate>
#include <QFileInfo>

#include <algorithm>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

// A Date field's text (trimmed): eight digits, year, month and day, of a real date (years 1 to
// 9999). Anything else (seven digits, a sign, a blank inside) is no date.
bool readDate(QByteArrayView text, int &year, int &month, int &day)
{
    if (text.size() != 8)
        return false;
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v[i] = text[i] - '0';
    }
    year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    month = v[4] * 10 + v[5];
    day = v[6] * 10 + v[7];
    return year >= 1 && QDate::isValid(year, month, day);
}

// "YYYY-MM-DD" into `out` (ten characters, no terminator).
void writeIsoDate(char *out, int year, int month, int day)
{
    const int parts[3][2] = {{year, 4}, {month, 2}, {day, 2}};
    char *p = out;
    for (const auto &[v, width] : parts) {
        int n = v;
        for (int k = width - 1; k >= 0; --k) {
            p[k] = char('0' + n % 10);
            n /= 10;
        }
        p += width;
        if (p - out < 10)
            *p++ = '-';
    }
}

QByteArrayView slice(QByteArrayView line, qsizetype start, qsizetype width)
{
    if (start >= line.size() || width <= 0)
        return {};
    return line.sliced(start, std::min(width, line.size() - start));
}

// The line fails at its first field whose text is no number (or no whole number of a scale).
void failAt(DifLine &l, size_t column, bool notWhole)
{
    if (l.outcome != DifLine::Outcome::Failed) {
        l.outcome = DifLine::Outcome::Failed;
        l.badColumn = quint16(column);
        l.notWhole = notWhole;
    }
}

// A number read as a real; one that is none fails the line.
void takeReal(Cell &c, QByteArrayView value, DifLine &l, size_t column)
{
    if (double d = 0; numtext::parse(value, d)) {
        c.kind = Cell::Kind::Real;
        c.real = d;
    } else {
        failAt(l, column, false);
    }
}

// The text `value` (not empty) of field `column`, which stands at `at` in the arena, converted
// into `c` by the field's type. The cell already points at the text, so a value that fails is
// kept there (as Null) for the problem list; a number overwrites it.
void convertField(DifColumn &f, QByteArrayView value, size_t column, Cell &c, DifLine &l,
                  DifLines &out)
{
    switch (f.def->type) {
    case FieldType::String:
        c.kind = Cell::Kind::Text;
        break;
    case FieldType::Number:
        if (IsDecimalInteger(value, &c.integer))
            c.kind = Cell::Kind::Integer;
        else
            takeReal(c, value, l, column);
        break;
    case FieldType::Float:
        if (f.def->scale.isGiven()) {
            if (!f.scale)
                f.scale = f.def->scale.value();
            // The field holds a whole number of its scale's parts; any other text fails the
            // line, as for a Number field.
            qint64 n = 0;
            if (IsDecimalInteger(value, &n)) {
                c.kind = Cell::Kind::Real;
                c.real = double(n) / *f.scale;
            } else {
                double ignored = 0;
                failAt(l, column, numtext::parse(value, ignored));
            }
        } else {
            takeReal(c, value, l, column);
        }
        break;
    case FieldType::Date: {
        int year = 0, month = 0, day = 0;
        if (readDate(value, year, month, day)) {
            char iso[10];
            writeIsoDate(iso, year, month, day);
            c.kind = Cell::Kind::Text;
            c.offset = out.append(QByteArrayView(iso, 10));
            c.length = 10;
        } else {
            out.errorColumns.push_back(quint16(column));
            ++l.errors;
        }
        break;
    }
    }
}

} // namespace

DifVersion::DifVersion(const QString &home, const QString &name)
    : defName(name)
    , missing(!QFileInfo(defsFolder(home) + name).isFile())
    , layout(readLayout(home, name))
{}

void DifVersion::convert()
{
    if (converted)
        return;
    columns.reserve(size_t(layout.size()));
    for (const FieldDef &f : std::as_const(layout)) {
        try {
            columns.push_back(DifColumn{&f, std::max(f.start.value(), 1) - 1, f.width.value(), {}});
        } catch (const Error &e) {
            throw Error(u"The layout %1, field %2: %3"_s.arg(defName, f.name, e.message()));
        }
    }
    converted = true;
}

void DifLines::clear()
{
    lines.clear();
    cells.clear();
    arena.clear();
    errorColumns.clear();
    exceptions.clear();
}

void DifLines::stop(std::exception_ptr e, qint64 fileLine)
{
    DifLine l;
    l.outcome = DifLine::Outcome::Stop;
    l.fileLine = fileLine;
    l.exception = quint32(exceptions.size());
    exceptions.push_back(std::move(e));
    lines.push_back(l);
}

// An ASCII line is parsed from its bytes, kept whole in the arena, and its text values point
// into that copy; any other line from its text, each value appended as UTF-8.
struct DifLineParser::Source
{
    bool ascii = true;
    QByteArrayView bytes; // ASCII
    QString text;         // otherwise
    quint64 lineAt = 0;   // ASCII: where the copy of the line starts in the arena

    // The trimmed text of field `f` as UTF-8, and where it stands in the arena (`utf8` holds a
    // value that is not ASCII).
    QByteArrayView field(const DifColumn &f, DifLines &out, QByteArray &utf8, quint64 &at) const
    {
        if (ascii) {
            const QByteArrayView value = TrimBytes(slice(bytes, f.start, f.width));
            at = lineAt + quint64(value.data() - bytes.data());
            return value;
        }
        const QString part = f.start < text.size() ? text.mid(f.start, f.width) : QString();
        utf8 = TrimText(part).toUtf8();
        at = out.append(utf8);
        return utf8;
    }
};

DifLineParser::DifLineParser(const QString &home, const QString &defName, bool wholeLines)
    : m_home(home)
    , m_code(layoutType(defName))
    , m_codeBytes(m_code.toLatin1())
    , m_named(home, defName)
    , m_wholeLines(wholeLines)
{}

DifVersion &DifLineParser::versionFor(std::optional<QChar> version)
{
    if (!m_firstVersion)
        m_firstVersion = version ? *version : QChar();
    if (!version || *version == *m_firstVersion)
        return m_named;
    for (auto &[v, reader] : m_others)
        if (v == *version)
            return *reader;
    m_others.emplace_back(*version,
                          std::make_unique<DifVersion>(m_home, layoutName(m_code, *version)));
    return *m_others.back().second;
}

void DifLineParser::parse(const TextReader &reader, DifLines &out)
{
    ++m_fileLine;
    Source line;
    line.ascii = reader.isAscii();
    std::optional<QChar> version;
    qsizetype trimmed = 0;
    qsizetype length = 0;
    bool ofType = false;
    if (line.ascii) {
        line.bytes = reader.bytes();
        trimmed = TrimBytes(line.bytes).size();
        length = line.bytes.size();
        if (trimmed == 0)
            return;
        if (line.bytes.size() >= 4)
            version = QChar(char16_t(uchar(line.bytes[3])));
        ofType = line.bytes.startsWith(m_codeBytes);
    } else {
        line.text = reader.text();
        trimmed = TrimText(line.text).size();
        length = line.text.size();
        if (trimmed == 0)
            return;
        if (line.text.size() >= 4)
            version = line.text.at(3);
        ofType = line.text.startsWith(m_code);
    }
    ++m_lineNo;

    DifLine l;
    l.lineNo = m_lineNo;
    l.fileLine = m_fileLine;
    if (line.ascii) {
        line.lineAt = out.append(line.bytes);
        l.lineAt = line.lineAt;
        l.lineLength = quint32(line.bytes.size());
    } else if (m_wholeLines) {
        const QByteArray utf8 = line.text.toUtf8();
        l.lineAt = out.append(utf8);
        l.lineLength = quint32(utf8.size());
    }
    // A line that is no record of the file's type, or holds nothing but its record type (and
    // version), would be stored as a row of empty fields: it is refused. A line of blanks after
    // them, as a row of empty fields is written, is such a line.
    if (!ofType || !holdsFields(trimmed, length)) {
        l.outcome = DifLine::Outcome::Refused;
        l.refusal = ofType ? DifLine::Refusal::NoFields : DifLine::Refusal::OtherType;
        out.lines.push_back(l);
        return;
    }
    DifVersion &v = versionFor(version);
    l.version = &v;
    if (v.layout.isEmpty()) {
        l.outcome = DifLine::Outcome::Refused;
        l.refusal = DifLine::Refusal::NoLayout;
        l.versionChar = version ? version->unicode() : u' ';
        out.lines.push_back(l);
        return;
    }
    v.convert();
    parseFields(line, v, l, out);
    out.lines.push_back(l);
}

void DifLineParser::parseFields(const Source &line, DifVersion &v, DifLine &l, DifLines &out)
{
    l.firstCell = quint32(out.cells.size());
    l.firstError = quint32(out.errorColumns.size());
    size_t i = 0;
    try {
        for (; i < v.columns.size(); ++i) {
            DifColumn &f = v.columns[i];
            Cell &c = out.cells.emplace_back();
            QByteArray utf8;
            quint64 at = 0;
            const QByteArrayView value = line.field(f, out, utf8, at);
            if (value.isEmpty())
                continue;
            c.offset = at;
            c.length = quint32(value.size());
            convertField(f, value, i, c, l, out);
        }
    } catch (...) {
        // A scale that is no integer ends the command at this field.
        l.outcome = DifLine::Outcome::Fatal;
        l.badColumn = quint16(i);
        l.exception = quint32(out.exceptions.size());
        out.exceptions.push_back(std::current_exception());
    }
}

} // namespace bm
