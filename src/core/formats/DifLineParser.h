#pragma once

#include "Cell.h"
#include "Layout.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace bm {

class TextReader;

// True when a line of the file's record type, `trimmed` characters long without its blanks and
// `length` with them, is a record: more than its record type, and more than its record type and
// version character (a row whose fields are all empty is written as those and blanks).
inline bool holdsFields(qsizetype trimmed, qsizetype length)
{
    return trimmed > 3 && length > 4;
}

// One field of a layout as the parser slices it.
struct DifColumn
{
    const FieldDef *def = nullptr;
    qsizetype start = 0; // zero-based
    qsizetype width = 0;
    std::optional<double> scale; // a scaled Float's scale, converted at its first use
};

// The layout of one version character, and its field positions, converted at the first line
// that uses them (a bad start or width ends the command there, not before).
struct DifVersion
{
    QString defName;
    bool missing = false; // no layout file of that name
    Layout layout;
    std::vector<DifColumn> columns;
    bool converted = false;

    DifVersion(const QString &home, const QString &name);
    // Converts the positions once; raises "The layout <name>, field <field>: ..." for an item
    // that is no integer.
    void convert();
};

// One non-blank line as parsed.
struct DifLine
{
    enum class Outcome : quint8 {
        Good,    // every field read; its bad dates (if any) are Null
        Failed,  // a field's text is no number: the line is to be left out
        Refused, // the line is no record that can be read (`refusal` says why)
        Fatal,   // a field ended the command: its exception, after the errors of the fields before
        Stop,    // reading ended the command here (the exception): not a line
    };
    enum class Refusal : quint8 {
        None,
        OtherType, // it does not begin with the file's record type
        NoFields,  // nothing after its record type and version
        NoLayout,  // no layout describes its version
    };
    const DifVersion *version = nullptr; // the layout it was read with (also for NoLayout)
    qint64 lineNo = 0;                   // the record's number, as the line prompts count
    qint64 fileLine = 0;                 // its line in the file, blank lines included
    quint64 lineAt = 0;     // the whole line in the arena (ASCII lines, or any when whole lines
    quint32 lineLength = 0; // are kept), for the problem list
    quint16 badColumn = 0;  // Failed: the first field whose text is no number; Fatal: the field
    bool notWhole = false;  // Failed: that text is a number, but a scaled field's is whole
    Refusal refusal = Refusal::None;
    char16_t versionChar = 0; // NoLayout: the line's version character
    quint32 firstCell = 0;    // its fields: cells[firstCell, firstCell + the layout's fields)
    quint32 firstError = 0;   // its bad dates: errorColumns[firstError, firstError + errors)
    quint32 errors = 0;
    quint32 exception = 0; // Fatal and Stop: index into the exceptions
    Outcome outcome = Outcome::Good;
};

// Lines parsed, in file order, with the bytes their cells point into. The cells of consecutive
// lines follow one another, a row after a row, so a run of good lines of one version is one
// block of cells.
struct DifLines
{
    std::vector<DifLine> lines;
    std::vector<Cell> cells;
    std::vector<char> arena; // the lines' text values (ASCII lines whole) and dates as ISO text
    std::vector<quint16> errorColumns;
    std::vector<std::exception_ptr> exceptions;

    void clear();
    quint64 append(QByteArrayView bytes)
    {
        const quint64 at = arena.size();
        arena.insert(arena.end(), bytes.begin(), bytes.end());
        return at;
    }
    // Reading ended the command at line `fileLine` of the file, with `e`.
    void stop(std::exception_ptr e, qint64 fileLine);

    // The whole line of `l` as kept, and the text of its field `column`.
    QByteArrayView lineText(const DifLine &l) const
    {
        return QByteArrayView(arena.data() + l.lineAt, qsizetype(l.lineLength));
    }
    QByteArrayView cellText(const DifLine &l, size_t column) const
    {
        const Cell &c = cells[l.firstCell + column];
        return QByteArrayView(arena.data() + c.offset, qsizetype(c.length));
    }
};

// Parses the lines of a per-type DIF file into typed cells against their layouts, knowing
// nothing of where the rows go. The layout the caller names reads the lines of the first line's
// version; a line of another version is read with its own version's layout, read from the
// layouts folder of `home` when that version first shows. Each field is converted by its type:
// a String as its trimmed text, a Number as a whole number or else a real, a Float as a real (a
// scaled one as a whole number of its scale's parts), a Date from eight digits as ISO text. A
// blank field is Null. A line's own faults are recorded on the line; a layout that cannot be
// read raises.
class DifLineParser
{
public:
    // `wholeLines`: keep every line whole in the arena, also one that is not ASCII.
    DifLineParser(const QString &home, const QString &defName, bool wholeLines);

    // The layout the caller named.
    const DifVersion &named() const { return m_named; }
    // The lines seen so far, blank ones included.
    qint64 linesRead() const { return m_fileLine; }

    // Parses the current line of `reader` into `out` (a blank line adds nothing).
    void parse(const TextReader &reader, DifLines &out);

private:
    // The line being parsed, as bytes when it is ASCII and as text otherwise.
    struct Source;
    DifVersion &versionFor(std::optional<QChar> version);
    void parseFields(const Source &line, DifVersion &v, DifLine &l, DifLines &out);

    QString m_home;
    QString m_code;
    QByteArray m_codeBytes;
    DifVersion m_named;
    std::vector<std::pair<QChar, std::unique_ptr<DifVersion>>> m_others;
    std::optional<QChar> m_firstVersion;
    qint64 m_lineNo = 0;   // the record's number, as the line prompts count
    qint64 m_fileLine = 0; // its line in the file, blank lines included
    bool m_wholeLines = false;
};

} // namespace bm
