#include "ExternalSort.h"

#include "Error.h"
#include "FileWrite.h"

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

constexpr size_t kPackedWords = 2;
// Lines merged between two looks at the flag that stops the merge.
constexpr qint64 kStopLines = 1 << 14;
// The buffer a run file is written through, and the most a run being merged reads at once.
constexpr qsizetype kRunBuffer = 1 << 20;
// The least a run being merged reads at once: the merge's budget divided by this is the most runs
// it merges in one pass.
constexpr qsizetype kMinRunBuffer = 64 << 10;

// Flags of a line in a run file.
constexpr char kWide = 1; // the line is UTF-8 text, not plain ASCII bytes
constexpr char kFast = 2; // printable ASCII: compared through the collation's table

void appendU32(QByteArray &out, quint32 v)
{
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

quint32 readU32(const char *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

int ExternalSort::compare(const LineCollation &collation, const Line &a, const Line &b)
{
    if (a.group != b.group)
        return a.group < b.group ? -1 : 1;
    const int c = collation.compare(a.ref, b.ref);
    if (c != 0)
        return c;
    return a.seq < b.seq ? -1 : (a.seq > b.seq ? 1 : 0);
}

// Writes sorted lines to a new temporary file in `folder`: per line its group, line number,
// flags, length and bytes.
class ExternalSort::RunWriter
{
public:
    explicit RunWriter(const QString &folder)
        : m_file(std::make_unique<QTemporaryFile>(folder + u"~split-XXXXXX.tmp"_s))
    {
        if (!m_file->open())
            throw Error(u"Cannot create a temporary file in \"%1\". %2"_s.arg(
                    QDir::toNativeSeparators(folder), m_file->errorString()));
        m_out.reserve(kRunBuffer + 4096);
    }

    void add(quint32 group, quint32 seq, char flags, QByteArrayView bytes)
    {
        appendU32(m_out, group);
        appendU32(m_out, seq);
        m_out.append(flags);
        appendU32(m_out, quint32(bytes.size()));
        m_out.append(bytes);
        if (m_out.size() >= kRunBuffer)
            flush();
    }

    void add(const Line &line)
    {
        if (line.ref.wide)
            add(line.group, line.seq, kWide, line.ref.wide->toUtf8());
        else
            add(line.group, line.seq, line.ref.ascii ? kFast : char(0), line.ref.bytes);
    }

    std::unique_ptr<QTemporaryFile> finish()
    {
        flush();
        return std::move(m_file);
    }

private:
    void flush()
    {
        QString why;
        if (!writeAll(*m_file, m_out, why)
            || (!m_file->flush() && !(why = m_file->errorString()).isEmpty()))
            throw Error(u"Cannot write the temporary file \"%1\". %2"_s.arg(
                    QDir::toNativeSeparators(m_file->fileName()), why));
        m_out.resize(0);
    }

    std::unique_ptr<QTemporaryFile> m_file;
    QByteArray m_out;
};

// The lines held in memory: ASCII lines as bytes in one arena, other lines as texts, and the
// collator's sort keys where the collation needs them.
class ExternalSort::Chunk
{
public:
    struct Entry
    {
        quint32 group;
        quint32 seq;
        quint32 offset;
        quint32 length;
        qint32 wide;
        qint32 key;
        bool fast;
        // For printable ASCII lines when the collation weighs by table: the weights of sixteen
        // characters after the prefix that every such line of the group shares in this chunk.
        std::array<quint64, kPackedWords> packed;
    };

    explicit Chunk(const LineCollation &collation)
        : m_collation(collation)
    {}

    // Sets room aside for `bytes` of lines, so that filling the chunk again and again reuses
    // the same memory instead of growing (and faulting in) a new arena each time.
    void reserve(qint64 bytes) { m_arena.reserve(qsizetype(bytes)); }

    const std::vector<Entry> &entries() const { return m_entries; }
    // Bytes of memory the lines take, roughly.
    qint64 memory() const { return m_memory; }

    void addAscii(quint32 group, quint32 seq, QByteArrayView bytes)
    {
        Entry e{group, seq, quint32(m_arena.size()), quint32(bytes.size()), -1, -1, false, {}};
        e.fast = m_collation.usesWeights() && LineCollation::isPrintableAscii(bytes);
        m_arena.append(bytes);
        if (m_collation.needsSortKeys())
            e.key = addKey(QString::fromLatin1(bytes));
        m_entries.push_back(e);
        m_memory += bytes.size() + qint64(sizeof(Entry));
    }

    void addText(quint32 group, quint32 seq, QString text)
    {
        Entry e{group, seq, 0, 0, -1, -1, false, {}};
        if (m_collation.needsSortKeys())
            e.key = addKey(text);
        m_memory += text.size() * 2 + 48 + qint64(sizeof(Entry));
        m_texts << std::move(text);
        e.wide = qint32(m_texts.size() - 1);
        m_entries.push_back(e);
    }

    Line line(const Entry &e) const
    {
        Line l;
        l.group = e.group;
        l.seq = e.seq;
        l.ref.bytes = bytes(e);
        l.ref.ascii = e.fast;
        l.ref.wide = e.wide >= 0 ? &m_texts.at(e.wide) : nullptr;
        l.ref.key = e.key >= 0 ? &m_keys.at(size_t(e.key)) : nullptr;
        return l;
    }

    // Sorts by group, collation and line number.
    void sort()
    {
        if (m_collation.usesWeights())
            packWeights();
        std::sort(m_entries.begin(), m_entries.end(), [this](const Entry &a, const Entry &b) {
            if (a.group != b.group)
                return a.group < b.group;
            if (a.fast && b.fast) {
                for (size_t w = 0; w < kPackedWords; ++w) {
                    if (a.packed[w] != b.packed[w])
                        return a.packed[w] < b.packed[w];
                }
                const int c = m_collation.compareAscii(bytes(a), bytes(b));
                return c != 0 ? c < 0 : a.seq < b.seq;
            }
            return compare(m_collation, line(a), line(b)) < 0;
        });
    }

    // Writes the entries, in their order, to a new temporary file in `folder`.
    std::unique_ptr<QTemporaryFile> writeRun(const QString &folder) const
    {
        RunWriter run(folder);
        for (const Entry &e : m_entries) {
            if (e.wide >= 0)
                run.add(e.group, e.seq, kWide, m_texts.at(e.wide).toUtf8());
            else
                run.add(e.group, e.seq, e.fast ? kFast : char(0), bytes(e));
        }
        return run.finish();
    }

    void clear()
    {
        m_arena.resize(0);
        m_entries.clear();
        m_texts.clear();
        m_keys.clear();
        m_memory = 0;
    }

    // Empties the chunk and gives its memory back.
    void release()
    {
        clear();
        m_arena = QByteArray();
        std::vector<Entry>().swap(m_entries);
    }

private:
    QByteArrayView bytes(const Entry &e) const
    {
        return QByteArrayView(m_arena.constData() + e.offset, e.length);
    }

    qint32 addKey(const QString &text)
    {
        m_keys.push_back(m_collation.sortKey(text));
        m_memory += text.size() * 2 + 64;
        return qint32(m_keys.size() - 1);
    }

    // Most comparisons are decided by the packed weights in the entry itself, without reaching
    // for the lines in the arena. The lines of one group share a prefix (type, version, often
    // the herd): the packed characters start where they begin to differ.
    void packWeights()
    {
        // By group: the first such line of the group, and the prefix its lines share.
        std::vector<qint32> sample;
        std::vector<qsizetype> shared;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry &e = m_entries[i];
            if (!e.fast)
                continue;
            if (e.group >= sample.size()) {
                sample.resize(size_t(e.group) + 1, -1);
                shared.resize(size_t(e.group) + 1, 0);
            }
            if (sample[e.group] < 0) {
                sample[e.group] = qint32(i);
                shared[e.group] = e.length;
            } else {
                shared[e.group] = m_collation.samePrefix(bytes(m_entries[size_t(sample[e.group])]),
                                                         bytes(e), shared[e.group]);
            }
        }
        for (Entry &e : m_entries) {
            if (e.fast) {
                for (size_t w = 0; w < kPackedWords; ++w)
                    e.packed[w] = m_collation.pack(bytes(e), shared[e.group] + qsizetype(8 * w));
            }
        }
    }

    const LineCollation &m_collation;
    QByteArray m_arena;
    std::vector<Entry> m_entries;
    QList<QString> m_texts;
    std::vector<QCollatorSortKey> m_keys;
    qint64 m_memory = 0;
};

// Where the merge takes its lines from: a sorted chunk in memory or a run file.
class ExternalSort::Source
{
public:
    virtual ~Source() = default;
    // Moves to the next line; false at the end. The current line stays valid until then.
    virtual bool next() = 0;
    const Line &current() const { return m_line; }

protected:
    Line m_line;
};

// Orders sources by their current lines for a heap that keeps the smallest on top.
struct ExternalSort::Later
{
    const LineCollation &collation;
    bool operator()(const Source *a, const Source *b) const
    {
        return compare(collation, a->current(), b->current()) > 0;
    }
};

class ExternalSort::ChunkSource final : public Source
{
public:
    explicit ChunkSource(const Chunk &chunk)
        : m_chunk(chunk)
    {}
    bool next() override
    {
        if (m_index >= m_chunk.entries().size())
            return false;
        m_line = m_chunk.line(m_chunk.entries()[m_index++]);
        return true;
    }

private:
    const Chunk &m_chunk;
    size_t m_index = 0;
};

class ExternalSort::RunSource final : public Source
{
public:
    // Reads `file` from its start, `buffer` bytes at a time.
    RunSource(QTemporaryFile &file, const LineCollation &collation, qsizetype buffer)
        : m_file(file)
        , m_collation(collation)
        , m_readSize(std::min(buffer, kMinRunBuffer))
        , m_bufferSize(buffer)
    {
        if (!m_file.seek(0))
            throw Error(u"Cannot read the temporary file \"%1\". %2"_s.arg(
                    QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
        // The buffer's full size is set aside at once (its pages are taken only when filled).
        m_buffer.reserve(buffer + 4096);
    }

    bool next() override
    {
        if (!ensure(13))
            return false;
        const char *p = m_buffer.constData() + m_pos;
        m_line.group = readU32(p);
        m_line.seq = readU32(p + 4);
        const char flags = p[8];
        const quint32 length = readU32(p + 9);
        m_pos += 13;
        if (!ensure(length))
            throw Error(u"The temporary file \"%1\" is truncated"_s.arg(
                    QDir::toNativeSeparators(m_file.fileName())));
        const QByteArrayView bytes(m_buffer.constData() + m_pos, length);
        m_pos += length;
        m_line.ref = {};
        if (flags & kWide) {
            m_wide = QString::fromUtf8(bytes);
            m_line.ref.wide = &m_wide;
            m_line.ref.ascii = false;
        } else {
            m_line.ref.bytes = bytes;
            m_line.ref.ascii = flags & kFast;
        }
        if (m_collation.needsSortKeys()) {
            m_key.emplace(
                    m_collation.sortKey(m_line.ref.wide ? m_wide : QString::fromLatin1(bytes)));
            m_line.ref.key = &*m_key;
        }
        return true;
    }

private:
    bool ensure(qsizetype n)
    {
        while (m_buffer.size() - m_pos < n) {
            if (m_eof)
                return false;
            // What is left goes to the front, and the next bytes are read after it, within
            // the room set aside.
            const qsizetype old = m_buffer.size() - m_pos;
            std::memmove(m_buffer.data(), m_buffer.constData() + m_pos, size_t(old));
            m_pos = 0;
            const qsizetype want = std::max(m_readSize, n);
            m_readSize = m_bufferSize;
            m_buffer.resize(old + want);
            const qint64 got = m_file.read(m_buffer.data() + old, want);
            if (got < 0)
                throw Error(u"Cannot read the temporary file \"%1\". %2"_s.arg(
                        QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
            m_buffer.resize(old + got);
            if (got == 0)
                m_eof = true;
        }
        return true;
    }

    QTemporaryFile &m_file;
    const LineCollation &m_collation;
    // The first read is small: the merge starts with a line from every run, and its first
    // group is written (and can be loaded) sooner when it does not wait for a whole buffer of
    // each run first.
    qsizetype m_readSize;
    qsizetype m_bufferSize;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    QString m_wide;
    std::optional<QCollatorSortKey> m_key;
};

ExternalSort::ExternalSort(const QLocale &locale, const QString &runFolder, qint64 chunkBytes,
                           qint64 mergeBytes)
    : m_collation(locale)
    , m_folder(runFolder)
    , m_chunkBytes(chunkBytes)
    , m_mergeBytes(mergeBytes)
    , m_chunks{std::make_unique<Chunk>(m_collation), std::make_unique<Chunk>(m_collation)}
    , m_filling(m_chunks[0].get())
{}

ExternalSort::~ExternalSort()
{
    // However the sort ends, the sorting thread is gone before what it uses.
    if (m_sorting.joinable())
        m_sorting.join();
}

void ExternalSort::reserve(qint64 bytes)
{
    for (auto &c : m_chunks)
        c->reserve(std::clamp<qint64>(bytes, 0, m_chunkBytes));
}

void ExternalSort::addAscii(quint32 group, quint32 seq, QByteArrayView bytes)
{
    m_filling->addAscii(group, seq, bytes);
    if (m_filling->memory() >= m_chunkBytes)
        rotateChunks();
}

void ExternalSort::addText(quint32 group, quint32 seq, QString text)
{
    m_filling->addText(group, seq, std::move(text));
    if (m_filling->memory() >= m_chunkBytes)
        rotateChunks();
}

void ExternalSort::rotateChunks()
{
    // The full chunk is sorted on the second thread while this one writes the run file of the
    // chunk sorted before and adds on into it: the two threads then take about as long for a
    // chunk.
    awaitSorting();
    startSorting(m_filling);
    m_filling = m_filling == m_chunks[0].get() ? m_chunks[1].get() : m_chunks[0].get();
    writeRun(*m_filling);
}

void ExternalSort::endInput()
{
    // The last chunk is sorted while the run of the one before it is written.
    awaitSorting();
    startSorting(m_filling);
    writeRun(m_filling == m_chunks[0].get() ? *m_chunks[1] : *m_chunks[0]);
    awaitSorting();
    m_last = m_filling;
}

void ExternalSort::startSorting(Chunk *chunk)
{
    m_sorting = std::thread([this, chunk] {
        try {
            chunk->sort();
            if (!m_groupStart)
                return;
            quint32 group = quint32(-1);
            for (const Chunk::Entry &e : chunk->entries()) {
                if (e.group != group)
                    m_groupStart(chunk->line(e));
                group = e.group;
            }
        } catch (...) {
            m_sortFailure = std::current_exception();
        }
    });
}

void ExternalSort::awaitSorting()
{
    if (m_sorting.joinable())
        m_sorting.join();
    if (m_sortFailure)
        std::rethrow_exception(std::exchange(m_sortFailure, nullptr));
}

void ExternalSort::writeRun(Chunk &sorted)
{
    // An empty chunk has nothing to set aside.
    if (sorted.entries().empty())
        return;
    m_runs.push_back(sorted.writeRun(m_folder));
    sorted.clear();
}

size_t ExternalSort::fanIn() const
{
    // As many runs as the budget gives the smallest buffer.
    return size_t(std::max<qint64>(2, m_mergeBytes / kMinRunBuffer));
}

qsizetype ExternalSort::runBuffer(size_t count) const
{
    // The budget shared between the runs merged together.
    return qsizetype(std::clamp<qint64>(m_mergeBytes / qint64(std::max<size_t>(count, 1)),
                                        kMinRunBuffer, kRunBuffer));
}

template<typename Emit>
void ExternalSort::mergeAll(std::vector<std::unique_ptr<Source>> &sources, Emit &&emit)
{
    // A heap of the sources by their current line, smallest on top.
    std::vector<Source *> heap;
    for (auto &source : sources) {
        if (source->next())
            heap.push_back(source.get());
    }
    const Later after{m_collation};
    std::make_heap(heap.begin(), heap.end(), after);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        Source *source = heap.back();
        emit(source->current());
        if (source->next())
            std::push_heap(heap.begin(), heap.end(), after);
        else
            heap.pop_back();
    }
}

void ExternalSort::reduceRuns()
{
    // While there are more run files than one pass can merge, the oldest of them are merged into
    // a new run file: first only as many as bring the count down to what one pass takes (the
    // fewest lines written again), more passes of a full fan-in where even that is too many.
    const size_t most = fanIn();
    while (m_runs.size() > most) {
        const size_t take = std::min(most, m_runs.size() - most + 1);
        const qsizetype buffer = runBuffer(take);
        std::vector<std::unique_ptr<Source>> sources;
        for (size_t i = 0; i < take; ++i)
            sources.push_back(std::make_unique<RunSource>(*m_runs[i], m_collation, buffer));
        RunWriter out(m_folder);
        qint64 done = 0;
        mergeAll(sources, [&](const Line &line) {
            out.add(line);
            if (++done % kStopLines == 0 && m_stop && m_stop->load(std::memory_order_relaxed))
                throw Stopped{};
        });
        sources.clear();
        m_runs.push_back(out.finish());
        for (size_t i = 0; i < take; ++i)
            m_runs[i]->remove();
        m_runs.erase(m_runs.begin(), m_runs.begin() + qsizetype(take));
        ++m_mergePasses;
    }
}

void ExternalSort::beginMerge(const std::atomic<bool> *stop)
{
    m_stop = stop;
    // The chunk set aside last is empty now; only the other one is merged from memory.
    for (auto &c : m_chunks) {
        if (c.get() != m_last)
            c->release();
    }
    m_lastIndex = 0;
    m_taken = nullptr;
    m_heap.clear();
    m_sources.clear();
    if (m_runs.empty())
        return;
    reduceRuns();
    const qsizetype buffer = runBuffer(m_runs.size());
    for (auto &run : m_runs)
        m_sources.push_back(std::make_unique<RunSource>(*run, m_collation, buffer));
    m_sources.push_back(std::make_unique<ChunkSource>(*m_last));
    for (auto &source : m_sources) {
        if (source->next())
            m_heap.push_back(source.get());
    }
    std::make_heap(m_heap.begin(), m_heap.end(), Later{m_collation});
}

const ExternalSort::Line *ExternalSort::next()
{
    if (m_sources.empty()) {
        // Everything fitted in one chunk: its entries are the order.
        if (!m_last || m_lastIndex >= m_last->entries().size())
            return nullptr;
        m_line = m_last->line(m_last->entries()[m_lastIndex++]);
        return &m_line;
    }
    const Later after{m_collation};
    // The source of the line returned last moves on only now: that line was valid until this
    // call.
    if (m_taken) {
        if (m_taken->next())
            std::push_heap(m_heap.begin(), m_heap.end(), after);
        else
            m_heap.pop_back();
        m_taken = nullptr;
    }
    if (m_heap.empty())
        return nullptr;
    std::pop_heap(m_heap.begin(), m_heap.end(), after);
    m_taken = m_heap.back();
    return &m_taken->current();
}

void ExternalSort::release()
{
    // Nothing is read from them again: the memory and the disk space go back at once.
    m_heap.clear();
    m_sources.clear();
    m_taken = nullptr;
    for (auto &c : m_chunks)
        c->release();
    for (auto &run : m_runs)
        run->remove();
    m_runs.clear();
    m_last = nullptr;
}

} // namespace bm
