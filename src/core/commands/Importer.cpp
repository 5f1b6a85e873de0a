#include "Importer.h"

#include "DifLineParser.h"
#include "Error.h"
#include "NumberText.h"
#include "ProblemList.h"
#include "ProgressSink.h"
#include "Prompter.h"
#include "ScratchFiles.h"
#include "Tdm.h"
#include "Text.h"

#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

// Lines counted between two repaints of the progress window.
constexpr qint64 kRepaintLines = 1 << 16;
// Lines read into one batch (and the bytes they may take), and the batches in flight between
// the thread that reads the lines and the thread that inserts them: the memory stays bounded
// whatever the size of the file.
constexpr size_t kBatchLines = 4096;
constexpr size_t kBatchBytes = 1 << 20;
constexpr size_t kBatchesInFlight = 4;

QString continuePrompt(const QString &head)
{
    return head + u"\r\rContinue to display errors in this file?"_s;
}

// Lines parsed by the reading thread, handed over in file order.
struct Batch : DifLines
{
    bool last = false; // no batch follows

    void clear()
    {
        DifLines::clear();
        last = false;
    }
    bool full() const { return lines.size() >= kBatchLines || arena.size() >= kBatchBytes; }
};

// Batches handed from the reading thread to the inserting thread in order, and back for reuse.
class BatchQueue
{
public:
    BatchQueue()
    {
        for (size_t i = 0; i < kBatchesInFlight; ++i)
            m_free.push_back(std::make_unique<Batch>());
    }

    // Reading thread: an empty batch to fill, once one is free; null when the command ended.
    std::unique_ptr<Batch> empty()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || !m_free.empty(); });
        if (m_stopped)
            return nullptr;
        std::unique_ptr<Batch> batch = std::move(m_free.front());
        m_free.pop_front();
        batch->clear();
        return batch;
    }
    void publish(std::unique_ptr<Batch> batch)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_full.push_back(std::move(batch));
        }
        m_changed.notify_all();
    }

    // Inserting thread: the next batch, once it is read.
    std::unique_ptr<Batch> next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_full.empty(); });
        std::unique_ptr<Batch> batch = std::move(m_full.front());
        m_full.pop_front();
        return batch;
    }
    void recycle(std::unique_ptr<Batch> batch)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(batch));
        }
        m_changed.notify_all();
    }
    // The command ended: the reading thread stops at its next batch.
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Batch>> m_free;
    std::deque<std::unique_ptr<Batch>> m_full;
    bool m_stopped = false;
};

// The work of the reading thread: every line of `lines` parsed into batches from `queue`, in
// order. Whatever ends the reading (an unreadable file, a bad layout) goes at its place in the
// last batch.
void readBatches(DifLineParser &parser, TextReader &lines, BatchQueue &queue)
{
    std::unique_ptr<Batch> batch = queue.empty();
    if (!batch)
        return;
    qint64 reading = 0; // the line being read, for what ends the reading
    try {
        while ((reading = parser.linesRead() + 1, lines.next())) {
            parser.parse(lines, *batch);
            if (batch->full()) {
                queue.publish(std::move(batch));
                batch = queue.empty();
                if (!batch)
                    return;
            }
        }
    } catch (...) {
        batch->stop(std::current_exception(), reading);
    }
    batch->last = true;
    queue.publish(std::move(batch));
}

// Where the rows of one version's layout go: the database's row sink for its fields.
struct Statements
{
    std::unique_ptr<db::RowSink> sink; // null when rows cannot be stored: every line then fails
    QString unusable;                  // why, then
};

// The row sink of `v` into `table`. A table or column that is missing fails every line, as
// storing them line by line would; a failure of the database itself ends the command.
Statements prepareStatements(Tdm &dm, const DifVersion &v, const QString &table)
{
    Statements st;
    if (v.layout.isEmpty())
        return st;
    QStringList names;
    for (const FieldDef &f : v.layout)
        names << f.name;
    try {
        st.sink = dm.connection().rowSink(table, names);
    } catch (const DatabaseError &) {
        throw;
    } catch (const Error &e) {
        st.unusable = e.message();
    }
    return st;
}

} // namespace

Importer::Importer(Tdm &dm, ProgressSink &progress, Prompter &prompter)
    : m_dm(dm)
    , m_progress(progress)
    , m_prompter(prompter)
{}

const Importer::Counts &Importer::importTypeFile(const QString &FileName, const QString &code,
                                                 const QString &TableName)
{
    TextReader reader(FileName);
    return importTypeFile(TypeFile{code, FileName}, reader, TableName);
}

const Importer::Counts &Importer::importTypeFile(const TypeFile &file, TextReader &reader,
                                                 const QString &TableName)
{
    m_progress.show();
    const Content content = examine(reader, file.code);
    const QString defName = layoutName(file.code, content.version);
    std::optional<Transaction> own;
    if (!m_dm.inTransaction())
        own.emplace(m_dm);
    // The problems of this file name their lines through its line numbers, if it has them.
    m_lineNumbersPath = file.lineNumbers;
    struct Forget
    {
        Importer &importer;
        ~Forget()
        {
            importer.m_lineNumbers.reset();
            importer.m_lineNumbersPath.clear();
        }
    } forget{*this};
    importOpened(reader, content.kind, TableName.isEmpty() ? file.code : TableName, defName,
                 file.lines);
    if (own)
        own->commit();
    return m_counts;
}

Importer::Content Importer::examine(const QString &FileName, const QString &code)
{
    TextReader reader(FileName);
    return examine(reader, code);
}

Importer::Content Importer::examine(TextReader &reader, const QString &code)
{
    Content content;
    while (reader.next()) {
        const QString line = reader.text();
        const QString trimmed = TrimText(line);
        if (trimmed.isEmpty())
            continue;
        if (line.startsWith(code) && holdsFields(trimmed.size(), line.size())) {
            content.kind = Content::Records;
            content.version = line.at(3);
            return content;
        }
        if (content.kind == Content::Blank) {
            content.kind = Content::NoRecords;
            content.firstLine = visibleText(trimmed.left(40));
        }
    }
    return content;
}

void Importer::setProblems(ProblemList *problems)
{
    m_problems = problems;
    if (m_problems) {
        m_problemsFrom = m_problems->size();
        m_problems->setSpillFolder(scratchFolder(m_dm.home()));
    }
}

void Importer::ImportFile(const QString &FileName, const QString &TableName, const QString &DefName)
{
    m_counts = {};
    TextReader reader(FileName);
    importOpened(reader, examine(reader, layoutType(DefName)).kind, TableName, DefName, -1);
}

void Importer::importOpened(TextReader &reader, Content::Kind kind, const QString &TableName,
                            const QString &DefName, qint64 lineCount)
{
    m_counts = {};
    // A file of blank lines holds nothing to say anything about. Any other file is read line by
    // line, so every line that is no record is reported, also when none is.
    if (kind == Content::Blank)
        return;
    const QString code = layoutType(DefName);
    // The window names the file's table at once, and stays painted while the lines are counted.
    m_progress.setStatus(u"Importing DIF "_s + code);
    m_progress.setRecords(QString());
    m_progress.setPosition(0);
    m_progress.repaint();
    if (lineCount < 0)
        lineCount = countLines(reader, code);
    // The gauge and the count take in every line, so the last record is counted too.
    m_progress.setMaximum(lineCount);
    m_progress.setPosition(0);
    m_progress.setRecords(countText(lineCount));
    m_progress.repaint();

    reader.rewind();
    ImportData(DefName, TableName, reader);
}

qint64 Importer::countLines(TextReader &reader, const QString &code)
{
    reader.rewind();
    qint64 lines = 0;
    try {
        while (reader.next()) {
            if (++lines % kRepaintLines == 0)
                m_progress.repaint();
        }
    } catch (const Error &e) {
        // A line that cannot be read ends the command before any line is imported.
        if (m_problems) {
            m_problemFile = QFileInfo(reader.path()).fileName();
            m_problemCode = code;
            listStop(reader.lineNumber() + 1, QString(), {}, {}, e.message());
        }
        throw;
    }
    return lines;
}

void Importer::reportError(const QString &TableName, qint64 lineNo, const FieldDef *field)
{
    QString head;
    if (field) {
        ++m_counts.fieldErrors;
        head = u"Error in %1 File - Line : %2 - Field : %3"_s.arg(TableName).arg(lineNo).arg(
                field->name);
    } else {
        ++m_counts.failedLines;
        head = u"Error In %1 File - Line : %2"_s.arg(TableName).arg(lineNo);
    }
    if (m_prompts)
        m_prompts = m_prompter.askYesNo(continuePrompt(head));
}

// The inserting of one file's parsed lines, in file order: runs of good lines many rows a step,
// any other line on its own with its errors reported, so prompts, counts and rows come exactly
// as line by line. Remembers the line being inserted, to name it should the command end there.
class Importer::Inserter
{
public:
    Inserter(Importer &importer, const DifVersion &named, const QString &table)
        : m_importer(importer)
        , m_table(table)
    {
        m_statements.emplace(&named, prepareStatements(importer.m_dm, named, table));
    }

    void insertBatch(const Batch &b);
    // Rows still gathered in a sink are stored before the file counts as imported.
    void finish()
    {
        for (auto &[version, st] : m_statements) {
            if (st.sink)
                st.sink->finish();
        }
    }
    // The command ended with `e` at the line being inserted: it is listed where it stopped.
    void listStop(const Error &e) const;

private:
    Statements &statementsFor(const DifVersion &v)
    {
        auto it = m_statements.find(&v);
        if (it == m_statements.end())
            it = m_statements.emplace(&v, prepareStatements(m_importer.m_dm, v, m_table)).first;
        return it->second;
    }
    void at(const Batch &b, const DifLine &l)
    {
        m_stopBatch = &b;
        m_stopLine = &l;
    }
    void refuse(const Batch &b, const DifLine &l);
    void insertOne(const Batch &b, const DifLine &l);
    void insertRun(const Batch &b, size_t first, size_t rows, Statements &st);
    void reportFailed(const Batch &b, const DifLine &l, const Statements &st,
                      const QString &refused);

    Importer &m_importer;
    const QString &m_table;
    std::unordered_map<const DifVersion *, Statements> m_statements;
    const Batch *m_stopBatch = nullptr;
    const DifLine *m_stopLine = nullptr;
};

void Importer::Inserter::insertBatch(const Batch &b)
{
    const auto isGood = [](const DifLine &l) {
        return l.outcome == DifLine::Outcome::Good && l.errors == 0;
    };
    size_t i = 0;
    while (i < b.lines.size()) {
        const DifLine &l = b.lines[i];
        if (l.outcome == DifLine::Outcome::Stop) {
            at(b, l);
            std::rethrow_exception(b.exceptions[l.exception]);
        }
        if (l.outcome == DifLine::Outcome::Refused) {
            insertOne(b, l);
            ++i;
            continue;
        }
        Statements &st = statementsFor(*l.version);
        size_t end = i + 1;
        const size_t runRows = st.sink ? st.sink->runRows() : 0;
        if (runRows > 1 && isGood(l)) {
            while (end < b.lines.size() && end - i < runRows && isGood(b.lines[end])
                   && b.lines[end].version == l.version)
                ++end;
            if (end - i == runRows) {
                insertRun(b, i, runRows, st);
                i = end;
                continue;
            }
        }
        // A line with an error, or good lines too few for a run: one at a time.
        for (; i < end; ++i)
            insertOne(b, b.lines[i]);
    }
}

// Good lines of one version in one step; should a line's own data fail it (the statement then
// undoes its rows), the lines go again one at a time, so that line is reported.
void Importer::Inserter::insertRun(const Batch &b, size_t first, size_t rows, Statements &st)
{
    at(b, b.lines[first]);
    // The lines' cells follow one another in the batch, a row after a row.
    if (!st.sink->insertRows(&b.cells[b.lines[first].firstCell], rows, b.arena.data())) {
        for (size_t r = 0; r < rows; ++r)
            insertOne(b, b.lines[first + r]);
        return;
    }
    m_importer.m_counts.inserted += qint64(rows);
    for (size_t r = 0; r < rows; ++r)
        m_importer.m_progress.step();
}

// One line on its own: its bad dates reported, then its row stepped or the line reported.
void Importer::Inserter::insertOne(const Batch &b, const DifLine &l)
{
    at(b, l);
    if (l.outcome == DifLine::Outcome::Refused) {
        refuse(b, l);
        return;
    }
    Importer &imp = m_importer;
    const Statements &st = statementsFor(*l.version);
    db::RowSink *s = st.sink.get();
    bool failed = !s || l.outcome == DifLine::Outcome::Failed;
    if (s) {
        for (quint32 e = 0; e < l.errors; ++e) {
            const size_t column = b.errorColumns[l.firstError + e];
            const FieldDef *field = l.version->columns[column].def;
            if (imp.m_problems)
                imp.addProblem(l.fileLine, field->name, b.cellText(l, column), b.lineText(l),
                               u"Not a valid date"_s, u"stored as empty"_s);
            imp.reportError(m_table, l.lineNo, field);
        }
        if (l.outcome == DifLine::Outcome::Fatal)
            std::rethrow_exception(b.exceptions[l.exception]);
    }
    QString refused;
    if (!failed) {
        // A failure of the database itself raises here and ends the command; only the line's
        // own data makes a line error.
        failed = !s->insertRow(&b.cells[l.firstCell], b.arena.data());
        if (failed && imp.m_problems)
            refused = s->refusal();
    }
    if (failed)
        reportFailed(b, l, st, refused);
    else
        ++imp.m_counts.inserted;
    imp.m_progress.step();
}

// A line left out: a field that holds no number, or a row that cannot be stored (`refused`
// says why the sink refused it).
void Importer::Inserter::reportFailed(const Batch &b, const DifLine &l, const Statements &st,
                                      const QString &refused)
{
    Importer &imp = m_importer;
    if (imp.m_problems) {
        if (st.sink && l.outcome == DifLine::Outcome::Failed)
            imp.addProblem(l.fileLine, l.version->columns[l.badColumn].def->name,
                           b.cellText(l, l.badColumn), b.lineText(l),
                           l.notWhole ? u"Not a whole number"_s : u"Not a number"_s,
                           u"the line was left out"_s);
        else
            imp.addProblem(l.fileLine, QString(), {}, b.lineText(l),
                           u"The line cannot be stored (%1)"_s.arg(st.sink ? refused : st.unusable),
                           u"the line was left out"_s);
    }
    imp.reportError(m_table, l.lineNo, nullptr);
}

// A line that is no record that can be read: left out, with what is wrong with it.
void Importer::Inserter::refuse(const Batch &b, const DifLine &l)
{
    Importer &imp = m_importer;
    if (imp.m_problems) {
        QString what;
        switch (l.refusal) {
        case DifLine::Refusal::OtherType:
            what = u"Not a record of type %1"_s.arg(imp.m_problemCode);
            break;
        case DifLine::Refusal::NoFields:
            what = TrimText(QString::fromUtf8(b.lineText(l))).size() <= 3
                           ? u"The line holds only its record type"_s
                           : u"The line holds only its record type and version"_s;
            break;
        case DifLine::Refusal::NoLayout:
            what = (l.version->missing ? u"No layout for version '%1' of record type %2 (%3 is "
                                         "missing)"_s
                                       : u"No layout for version '%1' of record type %2 (%3 "
                                         "describes no fields)"_s)
                           .arg(visibleText(QString(QChar(l.versionChar))), imp.m_problemCode,
                                l.version->defName);
            break;
        case DifLine::Refusal::None:
            break;
        }
        imp.addProblem(l.fileLine, QString(), {}, b.lineText(l), what, u"the line was left out"_s);
    }
    imp.reportError(m_table, l.lineNo, nullptr);
    imp.m_progress.step();
}

void Importer::Inserter::listStop(const Error &e) const
{
    if (!m_importer.m_problems)
        return;
    const DifLine *l = m_stopLine;
    const bool atField = l && l->version && l->outcome == DifLine::Outcome::Fatal
                         && l->badColumn < l->version->columns.size();
    m_importer.listStop(l ? l->fileLine : 0,
                        atField ? l->version->columns[l->badColumn].def->name : QString(),
                        atField ? m_stopBatch->cellText(*l, l->badColumn) : QByteArrayView(),
                        l && l->outcome != DifLine::Outcome::Stop ? m_stopBatch->lineText(*l)
                                                                  : QByteArrayView(),
                        e.message());
}

void Importer::ImportData(const QString &DefName, const QString &TableName, TextReader &lines)
{
    m_counts = {};
    m_prompts = true;
    if (m_problems) {
        m_problemFile = QFileInfo(lines.path()).fileName();
        m_problemCode = layoutType(DefName);
    }
    // One thread reads and parses the lines while this one binds and steps them, in file order:
    // prompts, counts and rows come exactly as they would from one thread.
    DifLineParser parser(m_dm.home(), DefName, m_problems != nullptr);
    Inserter inserter(*this, parser.named(), TableName);
    // On the heap: its lock is a new one for every file, never one at the address of an old one.
    const auto queue = std::make_unique<BatchQueue>();
    std::thread reading([&] { readBatches(parser, lines, *queue); });
    // However the command ends, the reading thread stops and is gone before what it uses.
    struct Join
    {
        BatchQueue &queue;
        std::thread &thread;
        ~Join()
        {
            queue.stop();
            thread.join();
        }
    } join{*queue, reading};
    for (bool last = false; !last;) {
        std::unique_ptr<Batch> batch = queue->next();
        try {
            inserter.insertBatch(*batch);
        } catch (const Error &e) {
            // The command ends here and its transaction is rolled back.
            inserter.listStop(e);
            throw;
        }
        last = batch->last;
        queue->recycle(std::move(batch));
    }
    inserter.finish();
}

void Importer::listStop(qint64 fileLine, const QString &field, QByteArrayView text,
                        QByteArrayView line, const QString &message)
{
    m_problems->markStopped(m_problemsFrom);
    addProblem(fileLine, field, text, line, message, ProblemList::stoppedHere());
    m_listedStop = true;
}

void Importer::addProblem(qint64 fileLine, const QString &field, QByteArrayView text,
                          QByteArrayView line, const QString &message, const QString &outcome)
{
    Problem p;
    p.file = m_problemFile;
    p.line = chosenLine(fileLine);
    p.recordType = m_problemCode;
    p.field = field;
    p.message = message;
    p.outcome = outcome;
    p.text = visibleText(field.isEmpty() ? TrimText(QString::fromUtf8(line))
                                         : QString::fromUtf8(text));
    m_problems->add(std::move(p));
}

qint64 Importer::chosenLine(qint64 fileLine)
{
    if (m_lineNumbersPath.isEmpty())
        return fileLine;
    if (!m_lineNumbers) {
        try {
            m_lineNumbers.emplace(m_lineNumbersPath);
        } catch (const Error &) {
            // Nothing says which line it was: the line is not named rather than named wrong.
            return 0;
        }
    }
    return m_lineNumbers->combinedLine(fileLine);
}

} // namespace bm
