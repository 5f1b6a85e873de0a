#include "Loader.h"

#include "DifSplitter.h"
#include "Error.h"
#include "FileWrite.h"
#include "Layout.h"
#include "NumberText.h"
#include "ProblemList.h"
#include "ProgressSink.h"
#include "Prompter.h"
#include "Tdm.h"
#include "Text.h"
#include "Undo.h"
#include "Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <unistd.h>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kProgressBytes = 1 << 20;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool hasExtension(const QString &path, QLatin1StringView ext)
{
    return QFileInfo(path).suffix().compare(ext, Qt::CaseInsensitive) == 0;
}

// The part of an entry name after its last folder separator, or empty when that part cannot be
// a file of the scratch folder ("", "." or ".."). Either separator counts, so neither a stored
// folder, an absolute name nor ".." can place a file anywhere else.
QString bareName(const QString &entryName)
{
    const qsizetype cut = std::max(entryName.lastIndexOf(u'/'), entryName.lastIndexOf(u'\\')) + 1;
    const QString name = entryName.mid(cut);
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        return QString();
    return name;
}

// The names of the files in the folder of `path` (hidden files do not count).
QStringList folderFiles(const QString &path)
{
    // Pipes and devices are listed too, so that one named as a sibling is refused, not passed
    // over.
    return QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::System, QDir::Name);
}

// The file of record type `code` beside `candidate`: the same folder and stem, the name found
// among `names` (the folder's files) without regard to letter case, so "HERD.101" finds
// "herd.104". A name that matches exactly wins; of several others none is guessed at.
QString siblingFile(const QString &candidate, const QString &code, const QStringList &names)
{
    const QString path = withExtension(candidate, code);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    const QString wanted = path.mid(slash + 1);
    QStringList matches;
    for (const QString &name : names) {
        if (name == wanted)
            return path;
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            matches << name;
    }
    if (matches.size() > 1)
        throw Error(u"\"%1\" and \"%2\" in \"%3\" could both be the file of record type %4; "
                    "rename one of them"_s.arg(matches.at(0), matches.at(1),
                                               native(QFileInfo(path).absolutePath()), code));
    return matches.isEmpty() ? QString() : folder + matches.first();
}

// Removes whatever is at `path` so a new file can be created there; a symbolic link is removed,
// never followed.
void removeExisting(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw Error(u"Cannot replace \"%1\". %2"_s.arg(native(path), systemMessage(errno)));
}

// A per-type file to load, and the reader that checked it (null until it is opened).
struct Planned
{
    TypeFile file;
    std::unique_ptr<TextReader> reader;
};

// The per-type files beside `candidate` (of the data set unpacked from `archive`, if any) that
// hold records, in tab order, found by one look at the folder.
std::vector<Planned> filesBeside(const QString &candidate, const QString &archive)
{
    // A data set without a single record of any record type (a wrong file, garbage, an archive
    // of something else) would only empty every table: it is refused before anything changes.
    // So is a data set with a file that holds lines but no record of its type (a file in another
    // encoding, of another type): its table would be emptied by a file that was not read. The
    // reader that checked a file stays open for its import, at its start again.
    std::vector<Planned> planned;
    const QStringList siblings = folderFiles(candidate);
    for (const RecordType &type : recordTypes()) {
        const QString file = siblingFile(candidate, type.code, siblings);
        if (file.isEmpty())
            continue;
        // A sibling that is a pipe or a device would have its table emptied by a file that
        // was never read.
        refuseSpecialFile(file);
        const QFileInfo info(file);
        if (!info.isFile() || info.isHidden() || info.size() <= 0)
            continue;
        auto reader = std::make_unique<TextReader>(file);
        const Importer::Content content = Importer::examine(*reader, type.code);
        if (content.kind == Importer::Content::Blank)
            continue;
        if (content.kind == Importer::Content::NoRecords)
            throw Error(u"\"%1\" holds no record of type %2: its first line begins \"%3\""_s.arg(
                    archive.isEmpty()
                            ? native(file)
                            : QFileInfo(archive).fileName() + u": "_s + QFileInfo(file).fileName(),
                    type.code, content.firstLine));
        reader->rewind();
        planned.push_back({TypeFile{type.code, file}, std::move(reader)});
    }
    return planned;
}

} // namespace

QString loadFileFilter()
{
    return u"DIF Files (*.1* *.2* *.DIF *.ZIP)"_s;
}

QString withExtension(const QString &path, const QString &ext)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString stem = dot > slash ? path.left(dot) : path;
    return stem + u'.' + ext;
}

Loader::Loader(Tdm &dm, ProgressSink &progress, Prompter &prompter)
    : m_dm(dm)
    , m_progress(progress)
    , m_prompter(prompter)
{}

bool Loader::load(const QString &FileName)
{
    m_tables.clear();
    m_cancelled = false;
    m_listedStop = false;
    const qsizetype firstProblem = m_problems ? m_problems->size() : 0;
    HideProgressAtEnd hideAtEnd(m_progress);
    // The scratch files this load unpacks or splits are removed once it is done with them,
    // however it ends, so the scratch folder never grows from one load to the next.
    ScratchFiles made;
    m_made = &made;
    struct Forget
    {
        ScratchFiles *&made;
        ~Forget() { made = nullptr; }
    } forget{m_made};
    try {
        loadTables(FileName);
    } catch (const Error &e) {
        // The problems found say that nothing was stored. The import lists the line where it
        // stopped; an error outside a file's lines is listed on its own.
        if (m_problems && !m_listedStop && m_problems->size() > firstProblem) {
            m_problems->markStopped(firstProblem);
            Problem p;
            p.file = QFileInfo(FileName).fileName();
            p.message = e.message();
            p.outcome = ProblemList::stoppedHere();
            m_problems->add(std::move(p));
        }
        if (dynamic_cast<const DatabaseError *>(&e))
            throw; // says itself that the herd data was left as it was
        // Nothing is emptied before the data set is known to hold records, and the tables
        // change in one transaction: whatever ended the load, they are as they were.
        throw Error(tablesKept(e.message()));
    }
    return !m_cancelled;
}

QString Loader::summary(const QString &chosen) const
{
    qint64 records = 0;
    qint64 failed = 0;
    QStringList parts;
    for (const TableLoad &t : m_tables) {
        records += t.counts.inserted;
        failed += t.counts.failedLines;
        parts << u"%1: %2"_s.arg(t.code, countText(t.counts.inserted));
    }
    QString text = u"Loaded \"%1\": %2 %3"_s.arg(QFileInfo(chosen).fileName(), countText(records),
                                                 records == 1 ? u"record"_s : u"records"_s);
    if (!parts.isEmpty())
        text += u" (%1)"_s.arg(parts.join(u", "_s));
    if (failed > 0)
        text += u"; %1 %2 with errors left out"_s.arg(countText(failed),
                                                      failed == 1 ? u"line"_s : u"lines"_s);
    return text;
}

QString Loader::tablesKept(const QString &message)
{
    const QString sentence
            = message.endsWith(u'.') || message.endsWith(u'!') || message.endsWith(u'?')
                      ? message
                      : message + u'.';
    return sentence + u" The tables were left as they were."_s;
}

void Loader::checkLoadable(const QString &FileName)
{
    {
        // A file that is not there would otherwise just empty every table.
        QFile chosen(FileName);
        if (QFileInfo(FileName).isDir())
            throw Error(
                    u"Cannot open file \"%1\". %2"_s.arg(native(FileName), systemMessage(EISDIR)));
        if (!chosen.open(QIODevice::ReadOnly))
            throw Error(
                    u"Cannot open file \"%1\". %2"_s.arg(native(FileName), chosen.errorString()));
    }
    // Without the layouts every line would be refused and every table emptied for nothing.
    if (const QString versions = defsFolder(m_dm.home()) + u"DIFVersion.ini"_s;
        !QFileInfo(versions).isFile())
        throw Error(u"The program folder holds no layouts: \"%1\" is missing. Run init there, "
                    "or name the program folder that holds Defs/"_s.arg(native(versions)));
}

void Loader::loadTables(const QString &FileName)
{
    checkLoadable(FileName);
    m_progress.show();

    QString candidate = FileName;
    QString archive;  // the archive unpacked
    QString combined; // the combined file split
    // A combined file's per-type files are written on the splitter's thread while the tables
    // load, each table waiting for its own file. The splitter outlives the transaction, and is
    // stopped before the files it made are removed.
    std::unique_ptr<DifSplitter> splitter;
    if (hasExtension(candidate, "ZIP"_L1)) {
        archive = FileName;
        candidate = UnZipFile(candidate);
        if (m_cancelled)
            return;
    }
    if (hasExtension(candidate, "DIF"_L1)) {
        combined = candidate;
        candidate = splitDif(candidate, splitter, true);
    }

    // The per-type files of the data set, in tab order, each with the reader that checked it
    // (a split's files are opened when they are written).
    std::vector<Planned> planned;
    if (splitter) {
        // Every line of a split file begins with its record type.
        for (const TypeFile &file : std::as_const(m_splitFiles))
            planned.push_back({file, nullptr});
    } else if (!candidate.isEmpty()) {
        planned = filesBeside(candidate, archive);
    }
    if (planned.empty())
        throw Error(u"\"%1\" holds no records of any record type"_s.arg(native(FileName)));

    Importer importer(m_dm, m_progress, m_prompter);
    const qsizetype firstProblem = m_problems ? m_problems->size() : 0;
    importer.setProblems(m_problems);
    UndoPoint undo(m_dm, m_progress, u"Load Files"_s);
    Transaction transaction(m_dm);
    try {
        for (const RecordType &type : recordTypes()) {
            // A table of millions of rows takes seconds to empty: the window says so meanwhile.
            m_progress.setStatus(u"Emptying table "_s + type.code);
            m_progress.setRecords(QString()); // the count of the table loaded last would mislead
            m_progress.repaint();
            m_dm.emptyTable(type.code);
            for (Planned &p : planned) {
                if (p.file.code != type.code)
                    continue;
                if (splitter)
                    splitter->waitFor(p.file, [this] { m_progress.repaint(); });
                if (!p.reader)
                    p.reader = std::make_unique<TextReader>(p.file.path);
                m_tables << TableLoad{p.file.code, p.file.path,
                                      importer.importTypeFile(p.file, *p.reader)};
                p.reader.reset(); // read: closed at once
            }
        }
    } catch (const Error &) {
        m_listedStop = importer.listedStop();
        nameProblems(firstProblem, archive, combined);
        throw;
    }
    nameProblems(firstProblem, archive, combined);
    m_progress.setStatus(u"Finishing the load"_s);
    m_progress.repaint();
    transaction.commit();
    if (const QString notKept = undo.commit(); !notKept.isEmpty())
        m_prompter.notify(notKept);
}

void Loader::nameProblems(qsizetype first, const QString &archive, const QString &combined)
{
    // The problems of a combined file's lines name their lines in it already (the split kept
    // them); only the file names change, to the files the user knows.
    if (!m_problems || m_problems->size() <= first)
        return;
    const QString prefix = archive.isEmpty() ? QString() : QFileInfo(archive).fileName() + u": "_s;
    if (!prefix.isEmpty() || !combined.isEmpty())
        m_problems->renameFiles(first, prefix,
                                combined.isEmpty() ? QString() : QFileInfo(combined).fileName());
}

namespace {

// One data set of an archive: the per-type files of one folder and stem, or one combined file.
struct DataSet
{
    QString name; // as the user is asked: "2021/herd (12 per-type files)"
    bool combined = false;
    std::vector<std::pair<quint64, QString>> entries; // index and bare name
};

// The data sets an archive holds. Entries that are no record type's file and no combined file
// are not unpacked at all.
std::vector<DataSet> dataSetsOf(const ZipReader &archive)
{
    std::vector<DataSet> sets;
    QHash<QString, size_t> setOf; // folder and stem, case folded
    const quint64 count = archive.entryCount();
    for (quint64 i = 0; i < count; ++i) {
        const QString entry = archive.entryName(i);
        if (entry.endsWith(u'/') || entry.endsWith(u'\\'))
            continue; // a folder entry
        const QString name = bareName(entry);
        const qsizetype dot = name.lastIndexOf(u'.');
        if (name.isEmpty() || dot <= 0)
            continue;
        const QString suffix = name.mid(dot + 1);
        if (suffix.compare(u"DIF"_s, Qt::CaseInsensitive) == 0) {
            sets.push_back({entry + u" (combined file)"_s, true, {{i, name}}});
            continue;
        }
        if (recordTypeIndex(suffix) < 0)
            continue;
        QString folder = entry.left(entry.size() - name.size());
        folder.replace(u'\\', u'/');
        const QString key = (folder + name.left(dot)).toCaseFolded();
        auto found = setOf.constFind(key);
        if (found == setOf.cend()) {
            found = setOf.insert(key, sets.size());
            sets.push_back({folder + name.left(dot), false, {}});
        }
        sets[*found].entries.push_back({i, name});
    }
    for (DataSet &set : sets) {
        if (!set.combined)
            set.name += set.entries.size() == 1 ? u" (1 per-type file)"_s
                                                : u" (%1 per-type files)"_s.arg(set.entries.size());
    }
    return sets;
}

// The bytes the set's entries declare, added without ever wrapping round, refusing a set that
// holds one record type twice or that needs more room than the scratch folder has, before
// anything is written.
qint64 roomNeeded(const ZipReader &archive, const QString &FName, const DataSet &set,
                  const QString &scratch)
{
    quint64 declaredTotal = 0;
    QHash<QString, QString> types; // record type -> the entry's name, to find one type twice
    for (const auto &[index, name] : set.entries) {
        const quint64 size = archive.declaredSize(index, name);
        if (__builtin_add_overflow(declaredTotal, size, &declaredTotal)
            || declaredTotal > quint64(std::numeric_limits<qint64>::max()))
            throw Error(u"Cannot unpack the archive \"%1\": its entries declare more bytes than "
                        "any disk holds (\"%2\" declares %3)"_s.arg(native(FName), name)
                                .arg(size));
        if (!set.combined) {
            const QString type = name.mid(name.lastIndexOf(u'.') + 1);
            if (types.contains(type))
                throw Error(
                        u"Cannot unpack the archive \"%1\": it holds both \"%2\" and \"%3\" "
                        "for record type %4"_s.arg(native(FName), types.value(type), name, type));
            types.insert(type, name);
        }
    }
    const qint64 total = qint64(declaredTotal);
    const QStorageInfo volume(scratch);
    if (volume.isValid() && volume.bytesAvailable() >= 0 && total > volume.bytesAvailable())
        throw Error(u"Cannot unpack the archive \"%1\": it holds %2, and only %3 are free in "
                    "\"%4\""_s.arg(native(FName),
                                   QLocale().formattedDataSize(total, 1,
                                                               QLocale::DataSizeTraditionalFormat),
                                   QLocale().formattedDataSize(volume.bytesAvailable(), 1,
                                                               QLocale::DataSizeTraditionalFormat),
                                   native(scratch)));
    return total;
}

} // namespace

std::optional<size_t> Loader::chooseDataSet(const QString &FName, const QStringList &names)
{
    if (names.size() == 1)
        return 0;
    const std::optional<int> pick
            = m_prompter.chooseItem(u"Load Files"_s,
                                    u"\"%1\" holds %2 data sets. Which one do you wish to load?"_s
                                            .arg(QFileInfo(FName).fileName())
                                            .arg(names.size()),
                                    names);
    if (!pick || *pick < 0 || *pick >= names.size())
        return std::nullopt;
    return size_t(*pick);
}

QString Loader::UnZipFile(const QString &FName)
{
    m_cancelled = false;
    m_progress.show();
    m_progress.setStatus(u"Un-Zipping Data."_s);
    m_progress.setPosition(0);
    m_progress.repaint();

    const QString scratch = scratchFolder(m_dm.home());
    for (const QString &mask :
         {u"*.DIF"_s, u"DIF.*"_s, u"*.1*"_s, u"*.2*"_s, u"*.edx"_s, u"*.csv"_s})
        DeleteFileSpec(scratch + mask, FName);

    const ZipReader archive(FName);
    const std::vector<DataSet> sets = dataSetsOf(archive);
    if (sets.empty())
        return QString();
    QStringList names;
    for (const DataSet &set : sets)
        names << set.name;
    const std::optional<size_t> chosen = chooseDataSet(FName, names);
    if (!chosen) {
        m_cancelled = true;
        return QString();
    }
    const DataSet &set = sets[*chosen];
    const qint64 total = roomNeeded(archive, FName, set, scratch);

    m_progress.setMaximum(total);
    qint64 done = 0;
    qint64 tick = kProgressBytes;
    QString first; // the file returned: the combined file, or the first record type's
    int firstType = std::numeric_limits<int>::max();
    for (const auto &[index, name] : set.entries) {
        const QString target = scratch + name;
        removeExisting(target);
        archive.unpack(index, name, target, [&](qint64 n) {
            done += n;
            if (done >= tick) {
                m_progress.setPosition(done);
                tick = done + kProgressBytes;
            }
        });
        if (m_made)
            m_made->add(target);
        const int type = set.combined ? 0 : recordTypeIndex(name.mid(name.lastIndexOf(u'.') + 1));
        if (type < firstType) {
            firstType = type;
            first = target;
        }
    }
    m_progress.setPosition(total);
    return first;
}

QString Loader::SplitDIF(const QString &FName)
{
    std::unique_ptr<DifSplitter> splitter;
    return splitDif(FName, splitter, false);
}

QString Loader::splitDif(const QString &FName, std::unique_ptr<DifSplitter> &splitter,
                         bool background)
{
    m_progress.setStatus(u"Pre-Processing DIF File"_s);
    m_progress.setPosition(0);
    m_progress.repaint();

    const QString scratch = scratchFolder(m_dm.home());
    DeleteFileSpec(scratch + u"*.1*"_s, FName);
    DeleteFileSpec(scratch + u"*.2*"_s, FName);

    const QString name = QFileInfo(FName).fileName();
    const QString stem = withExtension(name, QString()).chopped(1);
    splitter = std::make_unique<DifSplitter>(scratch, m_progress, m_locale);
    // The load's files carry where their lines stood, so that its problems name them there.
    splitter->setLineNumbers(background);
    const DifSplitter::Result result
            = background ? splitter->start(FName, stem) : splitter->split(FName, stem);
    m_splitFiles = result.files;
    if (m_made) {
        for (const TypeFile &file : result.files) {
            m_made->add(file.path);
            if (!file.lineNumbers.isEmpty())
                m_made->add(file.lineNumbers);
        }
    }
    // Only record types are written: the rest is counted and told, never loaded. A file
    // without any record is refused as a whole by the load, which says so itself.
    if (result.otherLines > 0 && !result.files.isEmpty()) {
        const bool one = result.otherLines == 1;
        m_prompter.notify(u"Left out %1 %2 of \"%3\" that %4 with no record type"_s.arg(
                QLocale().toString(result.otherLines), one ? u"line"_s : u"lines"_s, native(FName),
                one ? u"begins"_s : u"begin"_s));
    }
    return scratch + stem + u'.' + result.firstType;
}

} // namespace bm
