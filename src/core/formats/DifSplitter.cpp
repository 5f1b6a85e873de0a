#include "DifSplitter.h"

#include "Error.h"
#include "ExternalSort.h"
#include "FileWrite.h"
#include "Layout.h"
#include "ProgressSink.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

using Line = ExternalSort::Line;

constexpr quint32 kNoGroup = quint32(-1);
constexpr qint64 kProgressBytes = 1 << 20;
constexpr qint64 kProgressLines = 1 << 14;
// Bytes of line numbers gathered before they are written.
constexpr qsizetype kNumbersBuffer = 1 << 16;

// The distinct first three characters: the record types first, in their order, then the others
// numbered in order of first appearance. The lines are sorted by this number first, so the
// groups that are written come out in the order of the record types.
class Groups
{
public:
    struct Group
    {
        QString name;
        bool writable = false;
        QString path;
        qint64 lines = 0; // lines read into the group
    };

    Groups(const QString &folder, const QString &stem, const QString &input)
        : m_folder(folder)
        , m_stem(stem)
        , m_input(QFileInfo(input).absoluteFilePath())
    {
        for (const RecordType &type : recordTypes())
            idOf(QStringView(type.code));
    }

    quint32 idOf(QByteArrayView first3)
    {
        const quint32 packed = (quint32(quint8(first3[0])) << 16)
                               | (quint32(quint8(first3[1])) << 8) | quint32(quint8(first3[2]));
        if (packed == m_lastPacked)
            return m_lastId;
        auto it = m_ascii.find(packed);
        if (it == m_ascii.end())
            it = m_ascii.emplace(packed, add(QString::fromLatin1(first3))).first;
        m_lastPacked = packed;
        m_lastId = it->second;
        return it->second;
    }

    quint32 idOf(QStringView first3)
    {
        if (isAscii(first3))
            return idOf(QByteArrayView(first3.toLatin1()));
        const QString name = first3.toString();
        auto it = m_other.constFind(name);
        if (it != m_other.constEnd())
            return *it;
        const quint32 id = add(name);
        m_other.insert(name, id);
        return id;
    }

    const Group &at(quint32 id) const { return m_groups.at(id); }
    size_t count() const { return m_groups.size(); }
    void countLine(quint32 id) { ++m_groups[id].lines; }
    // Whether each group seen so far is written, by its number.
    std::vector<bool> writable() const
    {
        std::vector<bool> flags;
        for (const Group &g : m_groups)
            flags.push_back(g.writable);
        return flags;
    }

private:
    quint32 add(const QString &name)
    {
        Group g;
        g.name = name;
        g.path = m_folder + m_stem + u'.' + name;
        // Nothing but a record type can be loaded; any other name could be anything at all
        // (a file of random bytes has thousands).
        g.writable = recordTypeIndex(name) >= 0 && QFileInfo(g.path).absoluteFilePath() != m_input;
        m_groups.push_back(g);
        return quint32(m_groups.size() - 1);
    }

    QString m_folder, m_stem, m_input;
    std::vector<Group> m_groups;
    std::unordered_map<quint32, quint32> m_ascii;
    QHash<QString, quint32> m_other;
    quint32 m_lastPacked = quint32(-1);
    quint32 m_lastId = 0;
};

// Writes the sorted lines, one file per group that is written; a group's lines arrive together.
// With `lineNumbers`, the numbers of a file's lines in the input go to a file beside it
// (LineNumberFile). `fileDone` is called after each file and its line numbers. A durable file is
// written under a temporary name, made safe on disk and renamed; a file only read at once and
// removed soon after (the load's) is written in place, sparing the disk a copy of the whole data
// set, and removed when its writing does not end.
class GroupWriter
{
public:
    GroupWriter(const Groups &groups, const QString &inputName, bool durable, bool lineNumbers,
                std::function<void()> fileDone)
        : m_groups(groups)
        , m_inputName(inputName)
        , m_durable(durable)
        , m_lineNumbers(lineNumbers)
        , m_fileDone(std::move(fileDone))
    {}

    ~GroupWriter()
    {
        m_writer.reset();
        if (m_file)
            m_file->remove();
        if (m_numbers)
            m_numbers->remove();
    }

    void write(const Line &line)
    {
        if (line.group != m_group) {
            finish();
            m_group = line.group;
            const Groups::Group &g = m_groups.at(line.group);
            if (g.writable)
                open(g.path);
        }
        if (!m_writer)
            return;
        if (line.ref.wide)
            m_writer->writeLine(*line.ref.wide, u"line %1 of %2"_s.arg(line.seq).arg(m_inputName));
        else
            m_writer->writeRawLine(line.ref.bytes);
        if (m_numbers) {
            const qsizetype at = m_numbersOut.size();
            m_numbersOut.resize(at + 8);
            qToLittleEndian<qint64>(qint64(line.seq), m_numbersOut.data() + at);
            if (m_numbersOut.size() >= kNumbersBuffer)
                writeNumbers();
        }
    }

    void finish()
    {
        if (!m_writer)
            return;
        m_writer->commit();
        m_writer.reset();
        if (m_file) {
            m_file->close();
            if (m_file->error() != QFileDevice::NoError)
                throw Error(u"Cannot write file \"%1\". %2"_s.arg(
                        QDir::toNativeSeparators(m_file->fileName()), m_file->errorString()));
            m_file.reset();
        }
        if (m_numbers) {
            writeNumbers();
            m_numbers->close();
            m_numbers.reset();
        }
        if (m_fileDone)
            m_fileDone();
    }

private:
    void open(const QString &path)
    {
        if (m_lineNumbers)
            m_numbers = createInPlace(LineNumberFile::besides(path));
        if (m_durable) {
            m_writer = std::make_unique<TextWriter>(path);
            return;
        }
        m_file = createInPlace(path);
        m_writer = std::make_unique<TextWriter>(*m_file, path);
    }

    static std::unique_ptr<QFile> createInPlace(const QString &path)
    {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw Error(u"Cannot create file \"%1\". %2"_s.arg(QDir::toNativeSeparators(path),
                                                               file->errorString()));
        return file;
    }

    void writeNumbers()
    {
        if (QString why; !writeAll(*m_numbers, m_numbersOut, why))
            throw Error(u"Cannot write file \"%1\". %2"_s.arg(
                    QDir::toNativeSeparators(m_numbers->fileName()), why));
        m_numbersOut.resize(0);
    }

    const Groups &m_groups;
    QString m_inputName;
    bool m_durable;
    bool m_lineNumbers;
    std::function<void()> m_fileDone;
    quint32 m_group = kNoGroup;
    std::unique_ptr<QFile> m_file; // the file written in place
    std::unique_ptr<TextWriter> m_writer;
    std::unique_ptr<QFile> m_numbers; // its line numbers
    QByteArray m_numbersOut;
};

// The first line in sorted order among the groups that are written, kept as a copy.
class FirstLine
{
public:
    void offer(const LineCollation &collation, const Line &line)
    {
        if (m_set) {
            Line mine = m_line;
            mine.group = line.group; // the order of groups plays no part here
            if (ExternalSort::compare(collation, line, mine) >= 0)
                return;
        }
        m_set = true;
        m_line = line;
        if (line.ref.wide) {
            m_wide = *line.ref.wide;
            m_line.ref.wide = &m_wide;
        } else {
            m_bytes = line.ref.bytes.toByteArray();
            m_line.ref.bytes = m_bytes;
        }
        if (line.ref.key) {
            m_key.emplace(*line.ref.key);
            m_line.ref.key = &*m_key;
        }
    }
    bool isSet() const { return m_set; }
    quint32 group() const { return m_line.group; }

private:
    bool m_set = false;
    Line m_line;
    QByteArray m_bytes;
    QString m_wide;
    std::optional<QCollatorSortKey> m_key;
};

} // namespace

// A file read and sorted, with the groups of its lines.
struct DifSplitter::Sorted
{
    Sorted(const QLocale &locale, const QString &folder, const QString &stem, const QString &input,
           qint64 chunkBytes, qint64 mergeBytes)
        : groups(folder, stem, input)
        , inputName(QFileInfo(input).fileName())
        , sort(locale, folder, chunkBytes, mergeBytes)
    {
        // Only groups of record types are written, and those are known from the start: the
        // first line of each such group in a sorted chunk may be the first of all.
        sort.setGroupStart([this, writable = groups.writable()](const Line &line) {
            if (line.group < writable.size() && writable[line.group])
                first.offer(sort.collation(), line);
        });
    }

    // Reads the lines of `fileName` into the sort, telling `progress` how far it got.
    void read(const QString &fileName, ProgressSink &progress);
    // Add the `seq`th line of the input, of plain ASCII bytes or any other text, unless it is
    // too short to be kept.
    void addAscii(QByteArrayView bytes, quint32 seq);
    void addText(QString text, quint32 seq);

    // The files to write and the lines counted, known before anything is written.
    Result result(bool lineNumbers) const;

    // Merges the sorted lines and writes the groups' files, `durable` or not (see GroupWriter),
    // with their line numbers or without. `progress` is told how many lines are done now and
    // then; `fileDone` after each file. A set `stop` ends the writing early with
    // ExternalSort::Stopped.
    void write(bool durable, bool lineNumbers, const std::atomic<bool> *stop,
               const std::function<void(qint64)> &progress, std::function<void()> fileDone);

    Groups groups;
    FirstLine first; // offered lines on the sorting thread only
    qint64 kept = 0; // lines kept for sorting
    QString inputName;
    // Last, so that it is gone first: its sorting thread ends before what it offers lines to.
    ExternalSort sort;
};

void DifSplitter::Sorted::read(const QString &fileName, ProgressSink &progress)
{
    TextReader reader(fileName);
    // A small file needs no more than its own size.
    sort.reserve(reader.size());
    progress.setMaximum(std::max<qint64>(reader.size(), 0));
    progress.setPosition(0);
    qint64 tick = kProgressBytes;
    quint32 seq = 0;
    while (reader.next()) {
        // Equal lines keep their order by their numbers, which the line numbers beside the
        // files also give: they must not wrap round.
        if (seq == std::numeric_limits<quint32>::max())
            throw Error(u"Cannot split \"%1\": it has more than %2 lines"_s.arg(
                    QDir::toNativeSeparators(fileName),
                    QLocale().toString(std::numeric_limits<quint32>::max())));
        ++seq;
        if (reader.bytesRead() >= tick) {
            progress.setPosition(reader.bytesRead());
            tick = reader.bytesRead() + kProgressBytes;
        }
        if (reader.isAscii())
            addAscii(reader.bytes(), seq);
        else
            addText(reader.text(), seq);
    }
    progress.setPosition(reader.size());
    sort.endInput();
}

inline void DifSplitter::Sorted::addAscii(QByteArrayView bytes, quint32 seq)
{
    if (TrimBytes(bytes).size() < 3)
        return;
    const quint32 group = groups.idOf(bytes.first(3));
    groups.countLine(group);
    sort.addAscii(group, seq, bytes);
    ++kept;
}

void DifSplitter::Sorted::addText(QString text, quint32 seq)
{
    // A byte-order mark inside the file is where two files were joined.
    qsizetype bom = 0;
    while (bom < text.size() && text.at(bom) == QChar(0xFEFF))
        ++bom;
    text.remove(0, bom);
    if (TrimText(text).size() < 3)
        return;
    if (isAscii(text)) {
        addAscii(text.toLatin1(), seq);
        return;
    }
    const quint32 group = groups.idOf(QStringView(text).first(3));
    groups.countLine(group);
    sort.addText(group, seq, std::move(text));
    ++kept;
}

DifSplitter::Result DifSplitter::Sorted::result(bool lineNumbers) const
{
    Result r;
    for (quint32 id = 0; id < groups.count(); ++id) {
        const Groups::Group &g = groups.at(id);
        if (g.lines == 0)
            continue;
        if (g.writable) {
            r.files << TypeFile{g.name, g.path, g.lines,
                                lineNumbers ? LineNumberFile::besides(g.path) : QString()};
            r.lines += g.lines;
        } else {
            r.otherLines += g.lines;
            ++r.otherGroups;
        }
    }
    if (first.isSet())
        r.firstType = groups.at(first.group()).name;
    return r;
}

void DifSplitter::Sorted::write(bool durable, bool lineNumbers, const std::atomic<bool> *stop,
                                const std::function<void(qint64)> &progress,
                                std::function<void()> fileDone)
{
    GroupWriter writer(groups, inputName, durable, lineNumbers, std::move(fileDone));
    sort.beginMerge(stop);
    qint64 written = 0;
    while (const Line *line = sort.next()) {
        writer.write(*line);
        if (++written % kProgressLines == 0) {
            if (stop && stop->load(std::memory_order_relaxed))
                throw ExternalSort::Stopped{};
            if (progress)
                progress(written);
        }
    }
    writer.finish();
    // Nothing is read from the sort again: its memory and disk space go back at once, not when
    // whoever waits for the files is done with them.
    sort.release();
}

DifSplitter::DifSplitter(const QString &outputFolder, ProgressSink &progress, const QLocale &locale)
    : m_folder(outputFolder.endsWith(u'/') ? outputFolder : outputFolder + u'/')
    , m_progress(progress)
    , m_locale(locale)
{}

DifSplitter::~DifSplitter()
{
    stopWriting();
}

std::unique_ptr<DifSplitter::Sorted> DifSplitter::read(const QString &fileName, const QString &stem)
{
    auto sorted = std::make_unique<Sorted>(m_locale, m_folder, stem, fileName, m_chunkBytes,
                                           m_mergeBytes);
    sorted->read(fileName, m_progress);
    return sorted;
}

DifSplitter::Result DifSplitter::split(const QString &fileName, const QString &stem)
{
    const std::unique_ptr<Sorted> sorted = read(fileName, stem);
    m_progress.setMaximum(sorted->kept);
    m_progress.setPosition(0);
    sorted->write(true, m_lineNumbers, nullptr,
                  [this](qint64 done) { m_progress.setPosition(done); }, {});
    m_progress.setPosition(sorted->kept);
    Result result = sorted->result(m_lineNumbers);
    result.mergePasses = sorted->sort.mergePasses();
    return result;
}

DifSplitter::Result DifSplitter::start(const QString &fileName, const QString &stem)
{
    stopWriting();
    m_sorted = read(fileName, stem);
    const Result result = m_sorted->result(m_lineNumbers);
    m_files = result.paths();
    m_filesDone = 0;
    m_finished = false;
    m_failure = nullptr;
    m_stop = false;
    m_writing = std::thread([this] {
        std::exception_ptr failure;
        try {
            m_sorted->write(false, m_lineNumbers, &m_stop, {}, [this] {
                const std::lock_guard lock(m_mutex);
                ++m_filesDone;
                m_changed.notify_all();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(m_mutex);
        m_failure = failure;
        m_finished = true;
        m_changed.notify_all();
    });
    return result;
}

void DifSplitter::waitFor(const TypeFile &file, const std::function<void()> &waiting)
{
    const qsizetype index = m_files.indexOf(file.path);
    if (index < 0)
        throw Error(
                u"\"%1\" is not a file of the split"_s.arg(QDir::toNativeSeparators(file.path)));
    std::unique_lock lock(m_mutex);
    while (m_filesDone <= index && !m_finished) {
        if (m_changed.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return m_filesDone > index || m_finished; }))
            break;
        if (waiting) {
            lock.unlock();
            waiting();
            lock.lock();
        }
    }
    if (m_filesDone > index)
        return;
    if (m_failure)
        std::rethrow_exception(m_failure);
    throw Error(u"\"%1\" was not written"_s.arg(QDir::toNativeSeparators(file.path)));
}

void DifSplitter::stopWriting()
{
    if (m_writing.joinable()) {
        m_stop = true;
        m_writing.join();
    }
    m_sorted.reset();
}

} // namespace bm
