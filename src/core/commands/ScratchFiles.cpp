#include "ScratchFiles.h"

#include "Error.h"
#include "FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

#include <unistd.h>

namespace bm {

using namespace Qt::StringLiterals;

QString scratchFolder(const QString &home)
{
    const QString folder = (home.endsWith(u'/') ? home : home + u'/') + u"Scratch/"_s;
    // Its files are deleted by name patterns: only a real folder of the program folder will do,
    // never a link to somebody's folder of files.
    const QFileInfo info(folder.chopped(1));
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        throw Error(u"The scratch folder \"%1\" is %2, not a folder of the program folder. "
                    "Remove it and try again"_s.arg(QDir::toNativeSeparators(folder.chopped(1)),
                                                    info.isSymLink() ? u"a link"_s : u"a file"_s));
    if (!QDir().mkpath(folder))
        throw Error(u"Cannot create the folder \"%1\""_s.arg(QDir::toNativeSeparators(folder)));
    return folder;
}

void DeleteFileSpec(const QString &FSpec, const QString &keep)
{
    const qsizetype slash = FSpec.lastIndexOf(u'/');
    const QString folder = FSpec.left(slash + 1);
    const QRegularExpression pattern
            = QRegularExpression::fromWildcard(FSpec.mid(slash + 1), Qt::CaseInsensitive);
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
    const QDir dir(folder.isEmpty() ? u"."_s : folder);
    const QStringList names = dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString path = folder + name;
        if (!kept.isEmpty() && QFileInfo(path).absoluteFilePath() == kept)
            continue;
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            throw Error(u"Cannot delete \"%1\". %2"_s.arg(QDir::toNativeSeparators(path),
                                                          systemMessage(errno)));
    }
}

void ScratchFiles::removeAll()
{
    for (const QString &file : std::as_const(m_files))
        QFile::remove(file);
    m_files.clear();
}

} // namespace bm
