#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace bm {

// One per-type file of a data set: the lines of one record type, as a load reads them.
struct TypeFile
{
    QString code;      // its record type
    QString path;      // where it is
    qint64 lines = -1; // its lines, when known (a split's file); -1 otherwise
    // The file beside a split's file that says, for each of its lines in order, that line's
    // number in the combined file it was split from (see LineNumberFile); empty when there is
    // none.
    QString lineNumbers = QString();
};

// The paths of `files`, in their order.
QStringList pathsOf(const QList<TypeFile> &files);

// The numbers, in a combined file, of the lines of a per-type file split from it: one
// little-endian 64-bit number per line, in the order of the per-type file's lines. Read for the
// lines that have problems, which are few and come in file order: the file is read a window at a
// time, never whole.
class LineNumberFile
{
public:
    // The name of the file of line numbers beside the per-type file `path`.
    static QString besides(const QString &path);

    // Raises an error naming the file when it cannot be opened.
    explicit LineNumberFile(const QString &path);

    // The number in the combined file of line `line` (from 1) of the per-type file; 0 when the
    // per-type file has no such line, so a problem never names a wrong line.
    qint64 combinedLine(qint64 line);

private:
    QFile m_file;
    QByteArray m_window;
    qint64 m_from = 0; // the first line number in the window, from 0
};

} // namespace bm
