#include "TypeFile.h"

#include "Error.h"

#include <QDir>
#include <QtEndian>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

// Line numbers read into the window at once.
constexpr qint64 kWindowLines = 8192;

} // namespace

QStringList pathsOf(const QList<TypeFile> &files)
{
    QStringList paths;
    paths.reserve(files.size());
    for (const TypeFile &f : files)
        paths << f.path;
    return paths;
}

QString LineNumberFile::besides(const QString &path)
{
    return path + u".lines"_s;
}

LineNumberFile::LineNumberFile(const QString &path)
    : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(QDir::toNativeSeparators(path),
                                                         m_file.errorString()));
}

qint64 LineNumberFile::combinedLine(qint64 line)
{
    if (line < 1)
        return 0;
    const qint64 index = line - 1;
    const qint64 have = qint64(m_window.size()) / 8;
    if (index < m_from || index >= m_from + have) {
        if (!m_file.seek(index * 8))
            return 0;
        m_window = m_file.read(kWindowLines * 8);
        m_from = index;
        if (m_window.size() < 8)
            return 0;
    }
    return qFromLittleEndian<qint64>(m_window.constData() + (index - m_from) * 8);
}

} // namespace bm
