#pragma once

#include <QString>
#include <QStringList>

namespace bm {

// The scratch folder <home>Scratch/, created when missing. Unpacked, split and to-be-packed files
// live here and nowhere else, so clearing them can never touch a file of the program or of the
// user. A link or a file in its place is refused.
QString scratchFolder(const QString &home);

// Deletes the files matching `FSpec`, a folder followed by a wildcard name pattern ("*" any run of
// characters, dots included; "?" one character; letter case ignored), hidden entries included,
// except the file `keep`. An entry that cannot be deleted (a folder, or no permission) raises an
// error with the system's message.
void DeleteFileSpec(const QString &FSpec, const QString &keep = QString());

// The files one command writes into the scratch folder, removed when the command is done with
// them however it ends (removeAll, or the destructor), so the scratch folder never grows from
// one command to the next.
class ScratchFiles
{
public:
    ScratchFiles() = default;
    ~ScratchFiles() { removeAll(); }
    ScratchFiles(const ScratchFiles &) = delete;
    ScratchFiles &operator=(const ScratchFiles &) = delete;

    void add(const QString &path) { m_files << path; }
    void add(const QStringList &paths) { m_files << paths; }
    const QStringList &files() const { return m_files; }
    void removeAll();

private:
    QStringList m_files;
};

} // namespace bm
