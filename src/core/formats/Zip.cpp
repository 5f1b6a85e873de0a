#include "Zip.h"

#include "Error.h"
#include "FileWrite.h"
#include "ProgressSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QTemporaryFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The archive library's words for what went wrong, from an archive or from an error code.
QString zipMessage(zip_t *archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

QString zipMessage(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString message = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
}

// An open archive that is discarded unless it was closed.
class Archive
{
public:
    Archive(const QString &path, int flags)
        : m_path(path)
    {
        int code = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), flags, &code);
        if (!m_zip)
            throw Error(
                    u"Cannot create the archive \"%1\": %2"_s.arg(native(path), zipMessage(code)));
    }
    ~Archive()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    zip_t *get() const { return m_zip; }

    void close(const QString &target)
    {
        if (zip_close(m_zip) != 0)
            throw Error(u"Cannot write the archive \"%1\": %2"_s.arg(native(target),
                                                                     zipMessage(m_zip)));
        m_zip = nullptr;
    }

private:
    QString m_path;
    zip_t *m_zip = nullptr;
};

// The bytes packed so far of all the entries, on the gauge.
struct PackProgress
{
    ProgressSink &sink;
    qint64 total = 0;
    qint64 done = 0;
};

// A file as the archive reads it while it packs, counting what it reads onto the gauge, so the
// window moves within a large entry too (libzip's own callback moves from entry to entry).
struct FileSource
{
    QByteArray path;
    qint64 size = 0;
    time_t mtime = 0;
    PackProgress *progress = nullptr;
    std::FILE *file = nullptr;
    zip_error_t error;
};

zip_int64_t readFileSource(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *s = static_cast<FileSource *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        s->file = std::fopen(s->path.constData(), "rb");
        if (!s->file) {
            zip_error_set(&s->error, ZIP_ER_OPEN, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        const size_t n = std::fread(data, 1, size_t(length), s->file);
        if (n < length && std::ferror(s->file)) {
            zip_error_set(&s->error, ZIP_ER_READ, errno);
            return -1;
        }
        PackProgress &p = *s->progress;
        p.done += qint64(n);
        if (p.total > 0)
            p.sink.setPosition(p.done * 100 / p.total);
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        if (s->file)
            std::fclose(s->file);
        s->file = nullptr;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(s->size);
        st->mtime = s->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
        if (s->file)
            std::fclose(s->file);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_source_t *countingFileSource(zip_t *archive, const QFileInfo &info, PackProgress &progress)
{
    auto *s = new FileSource;
    s->path = QFile::encodeName(info.absoluteFilePath());
    s->size = info.size();
    s->mtime = time_t(info.lastModified().toSecsSinceEpoch());
    s->progress = &progress;
    zip_error_init(&s->error);
    zip_source_t *source = zip_source_function(archive, &readFileSource, s);
    if (!source) {
        zip_error_fini(&s->error);
        delete s;
    }
    return source;
}

// The end of an archive's central directory: how many entries it declares and how many bytes
// their directory takes, read from the file before the archive library reads the directory
// into memory; std::nullopt when the file has none (the library then says what is wrong).
struct DirectorySize
{
    quint64 entries = 0;
    quint64 bytes = 0;
};

std::optional<DirectorySize> directorySize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // The end record (22 bytes) follows the directory, with a comment of at most 65,535 bytes.
    const qint64 tail = std::min<qint64>(size, 22 + 65535);
    if (tail < 22 || !file.seek(size - tail))
        return std::nullopt;
    const QByteArray bytes = file.read(tail);
    auto u16 = [](const char *p) {
        return quint16(uchar(p[0]) | uchar(p[1]) << 8);
    };
    auto u32 = [&](const char *p) {
        return quint32(u16(p)) | quint32(u16(p + 2)) << 16;
    };
    auto u64 = [&](const char *p) {
        return quint64(u32(p)) | quint64(u32(p + 4)) << 32;
    };
    for (qsizetype at = bytes.size() - 22; at >= 0; --at) {
        const char *end = bytes.constData() + at;
        if (u32(end) != 0x06054b50u)
            continue;
        DirectorySize d{u16(end + 10), u32(end + 12)};
        if (d.entries != 0xFFFF && d.bytes != 0xFFFFFFFFu)
            return d;
        // ZIP64: the locator before the end record names where the larger record is.
        const qint64 locatorAt = size - tail + at - 20;
        QByteArray record;
        if (locatorAt < 0 || !file.seek(locatorAt))
            return d;
        const QByteArray locator = file.read(20);
        if (locator.size() != 20 || u32(locator.constData()) != 0x07064b50u
            || !file.seek(qint64(u64(locator.constData() + 8))))
            return d;
        record = file.read(56);
        if (record.size() != 56 || u32(record.constData()) != 0x06064b50u)
            return d;
        return DirectorySize{u64(record.constData() + 32), u64(record.constData() + 40)};
    }
    return std::nullopt;
}

struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// A file to pack, and the name of its entry.
struct Entry
{
    QFileInfo info;
    QString name;
};

// The files of `files` that exist, the first of each bare name, with their bytes added to
// `total`.
std::vector<Entry> entriesOf(const QStringList &files, qint64 &total)
{
    std::vector<Entry> entries;
    QSet<QString> names;
    for (const QString &path : files) {
        const QFileInfo info(path);
        if (!info.isFile() || names.contains(info.fileName()))
            continue;
        names.insert(info.fileName());
        entries.push_back({info, info.fileName()});
        total += info.size();
    }
    return entries;
}

// A fresh name beside `target`, where the archive is built before it replaces anything.
QString reserveBeside(const QString &target)
{
    const QFileInfo info(target);
    QTemporaryFile reserve(info.absolutePath() + u"/."_s + info.fileName() + u".XXXXXX"_s);
    if (!reserve.open())
        throw Error(u"Cannot create the archive \"%1\": %2"_s.arg(native(target),
                                                                  reserve.errorString()));
    return reserve.fileName();
}

// Packs `entries` into a new archive at `temp` (to become `target`), deflated at the normal
// level.
void packEntries(const QString &temp, const QString &target, const std::vector<Entry> &entries,
                 PackProgress &packed)
{
    Archive archive(temp, ZIP_CREATE | ZIP_EXCL);
    for (const Entry &e : entries) {
        zip_source_t *source = countingFileSource(archive.get(), e.info, packed);
        if (!source)
            throw Error(u"Cannot add \"%1\" to the archive: %2"_s.arg(
                    native(e.info.absoluteFilePath()), zipMessage(archive.get())));
        const QByteArray name = e.name.toUtf8();
        const zip_int64_t index
                = zip_file_add(archive.get(), name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw Error(u"Cannot add \"%1\" to the archive: %2"_s.arg(
                    native(e.info.absoluteFilePath()), zipMessage(archive.get())));
        }
        // The normal level; libzip's own default is the slowest.
        zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    }
    archive.close(target);
}

// Entries of the archive at `temp` that deflate made larger are stored instead. Only such
// entries are rewritten.
void storeWhatGrew(const QString &temp, const QString &target)
{
    Archive archive(temp, 0);
    bool changed = false;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) == 0
            && st.comp_method != ZIP_CM_STORE && st.comp_size > st.size) {
            zip_set_file_compression(archive.get(), zip_uint64_t(i), ZIP_CM_STORE, 0);
            changed = true;
        }
    }
    if (changed)
        archive.close(target);
}

// The archive at `temp` takes the place of `target`, with the permissions of the file it
// replaces.
void replaceWith(const QString &temp, const QString &target)
{
    if (QFileInfo::exists(target))
        QFile::setPermissions(temp, QFile::permissions(target));
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData())
        != 0)
        throw Error(u"Cannot replace \"%1\" with the new archive: %2"_s.arg(
                native(target), QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

int ZipFileList(const QString &PathAndFile, const QStringList &FileList, ProgressSink &progress)
{
    progress.show();
    progress.setStatus(u"Zipping Data."_s);
    progress.setMaximum(100);
    progress.setPosition(0);
    progress.setRecords(QString()); // the count of the table written last would mislead
    progress.repaint();

    PackProgress packed{progress};
    const std::vector<Entry> entries = entriesOf(FileList, packed.total);
    if (entries.empty())
        return 0;

    const QString temp = reserveBeside(PathAndFile);
    struct RemoveTemp
    {
        QString path;
        ~RemoveTemp() { QFile::remove(path); }
    } removeTemp{temp};
    packEntries(temp, PathAndFile, entries, packed);
    storeWhatGrew(temp, PathAndFile);
    replaceWith(temp, PathAndFile);
    progress.setPosition(100);
    return int(entries.size());
}

ZipReader::ZipReader(const QString &path)
    : m_path(path)
{
    if (const std::optional<DirectorySize> d = directorySize(path);
        d && (d->entries > kMaxEntries || d->bytes > kMaxDirectory))
        throw Error(u"Cannot unpack the archive \"%1\": it holds %2 entries (%3 of directory); "
                    "an archive of a data set holds at most %4 entries and %5 of directory"_s
                            .arg(native(path))
                            .arg(QLocale().toString(d->entries))
                            .arg(QLocale().formattedDataSize(qint64(std::min<quint64>(
                                    d->bytes, quint64(std::numeric_limits<qint64>::max())))))
                            .arg(QLocale().toString(kMaxEntries))
                            .arg(QLocale().formattedDataSize(qint64(kMaxDirectory), 0)));
    int code = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!m_zip)
        throw Error(u"Cannot open the archive \"%1\". %2"_s.arg(native(path), zipMessage(code)));
}

ZipReader::~ZipReader()
{
    zip_discard(m_zip);
}

quint64 ZipReader::entryCount() const
{
    return quint64(std::max<zip_int64_t>(zip_get_num_entries(m_zip, 0), 0));
}

QString ZipReader::entryName(quint64 index) const
{
    const char *raw = zip_get_name(m_zip, index, 0);
    if (!raw)
        throw Error(u"Cannot read the archive \"%1\". %2"_s.arg(native(m_path), zipMessage(m_zip)));
    return QString::fromUtf8(raw);
}

quint64 ZipReader::declaredSize(quint64 index, const QString &name) const
{
    zip_stat_t st;
    if (zip_stat_index(m_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw Error(u"Cannot unpack \"%1\" from the archive \"%2\". The archive does not say how "
                    "large the entry is"_s.arg(name, native(m_path)));
    return st.size;
}

void ZipReader::unpack(quint64 index, const QString &name, const QString &target,
                       const std::function<void(qint64)> &onBytes) const
{
    auto failure = [&](const QString &why) {
        return Error(u"Cannot unpack \"%1\" from the archive \"%2\". %3"_s.arg(name, native(m_path),
                                                                               why));
    };
    const quint64 declared = declaredSize(index, name);
    const std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(m_zip, index, 0));
    if (!in)
        throw failure(zipMessage(m_zip));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw failure(out.errorString());
    try {
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        quint64 unpacked = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0)
                throw failure(QString::fromLocal8Bit(zip_file_strerror(in.get())));
            if (n == 0)
                break;
            unpacked += quint64(n);
            if (unpacked > declared)
                throw failure(u"The entry holds more than the %1 bytes it declares: the archive "
                              "is damaged"_s.arg(declared));
            QString why;
            if (!writeAll(out, QByteArrayView(buffer.constData(), n), why))
                throw failure(why);
            onBytes(qint64(n));
        }
    } catch (...) {
        out.remove();
        throw;
    }
}

} // namespace bm
