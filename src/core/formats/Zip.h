#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct zip;

namespace bm {

class ProgressSink;

// Packs the files of FileList into a new ZIP archive at PathAndFile, in list order, each entry
// named by the file's bare name. Entries are deflated at the normal level, or stored when
// deflate would make them larger. Paths where no file exists are skipped, and of several files
// with one bare name the first is packed. The archive is built beside the target under a
// temporary name and then replaces an existing file there, so an error leaves that file as it
// was. Returns the number of entries; with none, no archive is written and nothing is replaced.
int ZipFileList(const QString &PathAndFile, const QStringList &FileList, ProgressSink &progress);

// An archive opened for reading: the names and declared sizes of its entries, and an entry
// unpacked into a new file. The directory is measured before the archive library reads it into
// memory, and one far larger than any data set's is refused. Every failure is an Error naming
// the archive (and the entry) with the library's own words after ours.
class ZipReader
{
public:
    // The most entries, and bytes of directory, of an archive that is read: far more than a data
    // set has, and few enough that reading the directory takes little memory.
    static constexpr quint64 kMaxEntries = 10000;
    static constexpr quint64 kMaxDirectory = 8 << 20;

    explicit ZipReader(const QString &path);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    quint64 entryCount() const;
    // The name the archive stores for entry `index`, folders and all.
    QString entryName(quint64 index) const;
    // The size entry `index` (called `name` in messages) declares.
    quint64 declaredSize(quint64 index, const QString &name) const;
    // Unpacks entry `index` into `target`, which must not exist yet, writing never more than the
    // entry declares: an entry that holds more is damaged or made to fill the disk. `onBytes` is
    // told the size of each block written. On failure the new file is removed.
    void unpack(quint64 index, const QString &name, const QString &target,
                const std::function<void(qint64)> &onBytes) const;

private:
    QString m_path;
    struct zip *m_zip = nullptr;
};

} // namespace bm
