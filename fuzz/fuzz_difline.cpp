// The parser of DIF lines alone, with no database: a per-type file whose version character
// chooses the layout as a load does, every line parsed into cells against the shipped layouts.
// Each parsed line must point only into what the parser made: its cells within the batch, their
// texts and the kept line within the arena, its bad dates within the error list.
#include "DifLineParser.h"
#include "Error.h"
#include "FuzzHome.h"
#include "Layout.h"
#include "Text.h"

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// The lines of `out` as a consumer reads them.
void checkLines(const bm::DifLines &out)
{
    for (const bm::DifLine &l : out.lines) {
        using Outcome = bm::DifLine::Outcome;
        if (l.outcome == Outcome::Stop || l.outcome == Outcome::Fatal) {
            check(l.exception < out.exceptions.size());
            if (l.outcome == Outcome::Stop)
                continue;
        }
        check(l.lineAt + l.lineLength <= out.arena.size());
        if (l.outcome == Outcome::Refused)
            continue;
        check(l.version && !l.version->layout.isEmpty());
        const size_t fields = l.version->columns.size();
        check(l.outcome == Outcome::Fatal || l.firstCell + fields <= out.cells.size());
        check(l.firstError + l.errors <= out.errorColumns.size());
        for (quint32 e = 0; e < l.errors; ++e)
            check(out.errorColumns[l.firstError + e] < fields);
        if (l.outcome == Outcome::Failed)
            check(l.badColumn < fields);
        if (l.outcome == Outcome::Fatal)
            continue;
        for (size_t column = 0; column < fields; ++column) {
            const bm::Cell &c = out.cells[l.firstCell + column];
            if (c.kind == bm::Cell::Kind::Text || c.kind == bm::Cell::Kind::Null)
                check(c.offset + c.length <= out.arena.size() || c.length == 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bm::fuzz::FuzzHome &home = bm::fuzz::FuzzHome::instance();
    // The file's first three bytes name its record type; other types use 104's layouts.
    QString code = QString::fromLatin1(reinterpret_cast<const char *>(data), size < 3 ? 0 : 3);
    if (bm::recordTypeIndex(code) < 0)
        code = u"104"_s;
    const QString file = home.write(u"lines."_s + code, data, size);
    // The last byte chooses whether every line is kept whole, as for the problem list.
    const bool wholeLines = size > 0 && (data[size - 1] & 1);
    try {
        bm::DifLineParser parser(home.path(), bm::layoutName(code, bm::GetDIFVersion(file)),
                                 wholeLines);
        bm::TextReader reader(file);
        bm::DifLines out;
        while (reader.next()) {
            parser.parse(reader, out);
            if (out.lines.size() >= 256) {
                checkLines(out);
                out.clear();
            }
        }
        checkLines(out);
    } catch (const bm::Error &) {
        // A layout that cannot be read, or a line too long, ends the reading like any result.
    }
    return 0;
}
