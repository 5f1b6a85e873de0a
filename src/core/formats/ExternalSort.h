#pragma once

#include "LineCollation.h"

#include <QLocale>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QTemporaryFile;

namespace bm {

// Sorts lines of text that need not fit in memory: by a group number that comes with each line,
// then by the locale's case-insensitive collation, then by the line's number in its file, so that
// equal lines keep their file order. The number comes out with each line.
//
// The lines are added to a chunk in memory. A full chunk is sorted on a second thread while the
// adding goes on into the other chunk, whose earlier lines (sorted before) are meanwhile written
// to a run file in the run folder: at most two chunks are held at once. The sorted lines are then
// read back in order by merging the run files and the last chunk, each run read through its share
// of a fixed budget of buffers; when there are more runs than the budget can serve at once, the
// oldest are first merged into a longer run of their own.
class ExternalSort
{
public:
    // A line on its way through the sort. Its text stays valid until the next line is read.
    struct Line
    {
        quint32 group = quint32(-1);
        quint32 seq = 0; // its line number in the input, from 1
        LineRef ref;
    };
    // Thrown by the merge when the flag given to beginMerge() is set.
    struct Stopped
    {};

    // `runFolder` ends with a separator. `chunkBytes` of lines are held before a chunk is sorted
    // and set aside; `mergeBytes` are shared by the read buffers of the runs merged at once.
    ExternalSort(const QLocale &locale, const QString &runFolder, qint64 chunkBytes,
                 qint64 mergeBytes);
    // Waits for the sorting thread and removes the run files.
    ~ExternalSort();
    ExternalSort(const ExternalSort &) = delete;
    ExternalSort &operator=(const ExternalSort &) = delete;

    const LineCollation &collation() const { return m_collation; }
    // Negative when `a` goes before `b`: by group, then by collation, then by line number.
    static int compare(const LineCollation &collation, const Line &a, const Line &b);

    // Called on the sorting thread, once a chunk is sorted, with the first line of each of its
    // groups (in group order). Set before the first line is added.
    void setGroupStart(std::function<void(const Line &)> groupStart)
    {
        m_groupStart = std::move(groupStart);
    }
    // Sets memory aside for an input of `bytes`: no more than it needs, no more than a chunk.
    void reserve(qint64 bytes);

    // Adds a line of plain ASCII bytes, or any other text.
    void addAscii(quint32 group, quint32 seq, QByteArrayView bytes);
    void addText(quint32 group, quint32 seq, QString text);
    // No more lines: the last chunk is sorted. What ended a sort or the writing of a run is
    // raised here, or by the add that comes after it.
    void endInput();

    // Starts reading the sorted lines: runs beyond the budget are merged first. A set `stop`
    // ends that merge, and next(), with Stopped.
    void beginMerge(const std::atomic<bool> *stop = nullptr);
    // The next line in sorted order; null after the last.
    const Line *next();
    // Gives back the memory of the chunks and removes the run files.
    void release();

    // Passes that merged runs into a longer one.
    qint64 mergePasses() const { return m_mergePasses; }

private:
    class Chunk;
    class Source;
    struct Later;
    class RunWriter;
    class ChunkSource;
    class RunSource;

    void rotateChunks();
    void startSorting(Chunk *chunk);
    void awaitSorting();
    void writeRun(Chunk &sorted);
    void reduceRuns();
    size_t fanIn() const;
    qsizetype runBuffer(size_t count) const;
    template<typename Emit>
    void mergeAll(std::vector<std::unique_ptr<Source>> &sources, Emit &&emit);

    LineCollation m_collation;
    QString m_folder;
    qint64 m_chunkBytes;
    qint64 m_mergeBytes;
    std::function<void(const Line &)> m_groupStart;

    // Two chunks: while one is sorted on the second thread, the other is written to its run file
    // and filled again.
    std::unique_ptr<Chunk> m_chunks[2];
    Chunk *m_filling = nullptr;
    const Chunk *m_last = nullptr; // the chunk sorted last, merged from memory
    std::vector<std::unique_ptr<QTemporaryFile>> m_runs;
    std::thread m_sorting;
    std::exception_ptr m_sortFailure;

    // The merge under way.
    const std::atomic<bool> *m_stop = nullptr;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<Source *> m_heap;
    Source *m_taken = nullptr; // the source of the line next() returned last
    size_t m_lastIndex = 0;    // without runs: the next entry of the last chunk
    Line m_line;
    qint64 m_mergePasses = 0;
};

} // namespace bm
