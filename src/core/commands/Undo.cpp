#include "Undo.h"

#include "DatabaseFile.h"
#include "Error.h"
#include "FileWrite.h"
#include "KeptRows.h"
#include "Layout.h"
#include "PgConnection.h"
#include "ProgressSink.h"
#include "RecordTypes.h"
#include "ServerUndo.h"
#include "Tdm.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStorageInfo>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

// A copy smaller than this is over before the progress window would be seen: the wait cursor
// shows it instead.
constexpr qint64 kShownBytes = 32 << 20;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString databaseOf(const QString &home)
{
    return home + u"Tembra.db"_s;
}

QString keptPath(const QString &home)
{
    return home + u"Undo.db"_s;
}

QString infoPath(const QString &home)
{
    return home + u"Undo.ini"_s;
}

// The pending copy of an undo point, and the note that says what it is for.
QString pendingPath(const QString &home, const QString &point)
{
    return home + u"Undo.db."_s + point + u".part"_s;
}

QString notePath(const QString &home, const QString &point)
{
    return home + u"Undo.db."_s + point + u".next"_s;
}

// Ends the process at a named step when the environment asks for it: the tests kill the program
// at every step of keeping and putting back a state, and check that the next command finishes or
// rolls back what it finds.
void stepDone(const char *step)
{
    static const QByteArray wanted = qgetenv("BRINDLEMARK_KILL_AT");
    if (!wanted.isEmpty() && wanted == step)
        std::raise(SIGKILL);
}

// The undo points of this process that are still at work. Any other pending copy or note in a
// folder whose lock we hold was left behind by a copy of the program that ended in the middle of
// a command.
std::mutex g_liveMutex;
std::set<QString> g_live;
std::atomic<int> g_pointNumber{0};

bool isLive(const QString &point)
{
    const std::lock_guard guard(g_liveMutex);
    return g_live.count(point) > 0;
}

void setLive(const QString &point, bool live)
{
    const std::lock_guard guard(g_liveMutex);
    if (live)
        g_live.insert(point);
    else
        g_live.erase(point);
}

void syncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

// Writes a small file whole or not at all: into <path>.part (a fixed name: the folder's lock
// keeps other copies of the program out), forced to the disk, then renamed over `path`. Empty
// when done, else why not.
QString writeWhole(const QString &path, const QByteArray &bytes)
{
    const QString part = path + u".part"_s;
    const QByteArray name = QFile::encodeName(part);
    removeFile(part);
    const int fd
            = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return u"Cannot write \"%1\". %2"_s.arg(native(part), systemMessage(errno));
    qsizetype done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        removeFile(part);
        return u"Cannot write \"%1\". %2"_s.arg(native(path), systemMessage(error));
    }
    syncPath(QFileInfo(path).absolutePath());
    return QString();
}

// "key=value" lines.
QHash<QString, QString> readKeys(const QString &path, bool &found)
{
    QHash<QString, QString> keys;
    QFile file(path);
    found = file.open(QIODevice::ReadOnly);
    if (!found)
        return keys;
    const QList<QByteArray> lines = file.read(1 << 16).split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

qint64 numberOf(const QHash<QString, QString> &keys, const QString &key, bool &ok)
{
    bool here = false;
    const qint64 n = keys.value(key).toLongLong(&here);
    ok = ok && here;
    return n;
}

// What a pending copy is for, written beside it before its command begins.
struct Note
{
    QString point;
    bool restore = false; // the state an undo replaces, or the state before a command
    QString caption;
    bool redo = false;     // what the copy will be offered as
    qint64 before = -1;    // the data generation of the copy (-1: the data could not be read)
    qint64 restoring = -1; // an undo: the data generation of the state it puts back
    QString layouts;
    bool rows = false; // the copy holds only rows (KeptRows.h)
};

std::optional<Note> readNote(const QString &home, const QString &point)
{
    bool ok = false;
    const QHash<QString, QString> keys = readKeys(notePath(home, point), ok);
    Note note;
    note.point = point;
    note.restore = keys.value(u"kind"_s) == u"restore"_s;
    note.caption = keys.value(u"caption"_s);
    note.redo = keys.value(u"redo"_s) == u"1"_s;
    note.layouts = keys.value(u"layouts"_s);
    note.rows = keys.value(u"rows"_s) == u"1"_s;
    note.before = numberOf(keys, u"before"_s, ok);
    note.restoring = numberOf(keys, u"restoring"_s, ok);
    if (!ok || note.caption.isEmpty())
        return std::nullopt;
    return note;
}

QString writeNote(const QString &home, const Note &note)
{
    QByteArray text;
    text += QByteArray("kind=") + (note.restore ? "restore" : "command") + '\n';
    text += "caption=" + note.caption.toUtf8() + '\n';
    text += QByteArray("redo=") + (note.redo ? "1" : "0") + '\n';
    text += "before=" + QByteArray::number(note.before) + '\n';
    text += "restoring=" + QByteArray::number(note.restoring) + '\n';
    text += "layouts=" + note.layouts.toUtf8() + '\n';
    text += QByteArray("rows=") + (note.rows ? "1" : "0") + '\n';
    return writeWhole(notePath(home, note.point), text);
}

std::optional<UndoInfo> readInfo(const QString &home)
{
    bool ok = false;
    const QHash<QString, QString> keys = readKeys(infoPath(home), ok);
    UndoInfo info;
    info.caption = keys.value(u"caption"_s);
    info.taken = QDateTime::fromString(keys.value(u"taken"_s), Qt::ISODate);
    info.layouts = keys.value(u"layouts"_s);
    info.redo = keys.value(u"redo"_s) == u"1"_s;
    info.rows = keys.value(u"rows"_s) == u"1"_s;
    info.size = numberOf(keys, u"size"_s, ok);
    // A state kept without its generation (by an earlier build) cannot tell whether the data
    // changed since: it is not offered.
    info.generation = numberOf(keys, u"generation"_s, ok);
    info.keptGeneration = numberOf(keys, u"kept"_s, ok);
    if (!ok || info.caption.isEmpty())
        return std::nullopt;
    return info;
}

QString writeInfo(const QString &home, const UndoInfo &info)
{
    QByteArray text;
    text += "caption=" + info.caption.toUtf8() + '\n';
    text += "taken=" + info.taken.toUTC().toString(Qt::ISODate).toUtf8() + '\n';
    text += "layouts=" + info.layouts.toUtf8() + '\n';
    text += QByteArray("redo=") + (info.redo ? "1" : "0") + '\n';
    text += "size=" + QByteArray::number(info.size) + '\n';
    text += "generation=" + QByteArray::number(info.generation) + '\n';
    text += "kept=" + QByteArray::number(info.keptGeneration) + '\n';
    text += QByteArray("rows=") + (info.rows ? "1" : "0") + '\n';
    return writeWhole(infoPath(home), text);
}

QString takenText(const UndoInfo &info)
{
    return QLocale().toString(info.taken.toLocalTime(),
                              shortDateFormat() + u' '
                                      + QLocale().timeFormat(QLocale::ShortFormat));
}

// A byte-for-byte copy of `from` as the new file `to`, forced to the disk. Empty when done.
QString copyBytes(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return u"Cannot read \"%1\". %2"_s.arg(native(from), in.errorString());
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return u"\"%1\" cannot be made (%2)"_s.arg(native(to), out.errorString());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return u"Cannot read \"%1\". %2"_s.arg(native(from), in.errorString());
        if (n == 0)
            break;
        QString why;
        if (!writeAll(out, QByteArrayView(buffer.constData(), n), why))
            return why;
    }
    if (::fsync(out.handle()) != 0)
        return systemMessage(errno);
    out.close();
    return QString();
}

// Puts the pending copy of `note` in place as the kept state; the herd data is now at
// `generation`. The old description goes first, so a description never names a copy it does not
// belong to; the note goes last, so a kill at any step leaves what the next command needs to
// finish. Empty when done, else why not.
QString promote(const QString &home, const Note &note, qint64 generation)
{
    const QString pending = pendingPath(home, note.point);
    const char *const steps[3][2] = {{"keep:ini-removed", "undo:ini-removed"},
                                     {"keep:renamed", "undo:renamed"},
                                     {"keep:ini-written", "undo:ini-written"}};
    const int kind = note.restore ? 1 : 0;
    if (!removeFile(infoPath(home)))
        return u"Cannot replace \"%1\". %2"_s.arg(native(infoPath(home)), systemMessage(errno));
    stepDone(steps[0][kind]);
    if (QFileInfo::exists(pending)) {
        if (std::rename(QFile::encodeName(pending).constData(),
                        QFile::encodeName(keptPath(home)).constData())
            != 0)
            return u"Cannot keep the herd data as \"%1\". %2"_s.arg(native(keptPath(home)),
                                                                    systemMessage(errno));
        syncPath(home);
    } else {
        // Renamed before a kill: Undo.db must then be that copy.
        QString why;
        const std::optional<DataStamp> kept = db::DatabaseFile::stampOf(keptPath(home), why);
        if (!kept || kept->generation != note.before || note.before < 0)
            return u"the copy \"%1\" is gone"_s.arg(native(pending));
    }
    stepDone(steps[1][kind]);
    UndoInfo info;
    info.caption = note.caption;
    info.taken = QDateTime::currentDateTimeUtc();
    info.layouts = note.layouts;
    info.redo = note.redo;
    info.size = QFileInfo(keptPath(home)).size();
    info.generation = generation;
    info.keptGeneration = note.before;
    info.rows = note.rows;
    if (const QString why = writeInfo(home, info); !why.isEmpty())
        return why;
    stepDone(steps[2][kind]);
    removeFile(notePath(home, note.point));
    syncPath(home);
    return QString();
}

// Removes a pending copy and its note.
void discard(const QString &home, const QString &point)
{
    removeFile(pendingPath(home, point));
    removeFile(pendingPath(home, point) + u"-journal"_s);
    removeFile(notePath(home, point));
}

// The message for an undo refused because the data changed after the command it would undo.
QString changedSince(const UndoInfo &info, const DataStamp &now)
{
    const qint64 n = now.generation - info.generation;
    QString what = n == 1  ? u"1 change"_s
                   : n > 1 ? u"%1 changes"_s.arg(QLocale().toString(n))
                           : u"changes"_s;
    if (!now.change.isEmpty())
        what += u", the last: %1"_s.arg(now.change);
    const QString verb = info.redo ? u"redo"_s : u"undo"_s;
    const QString as = info.redo ? u"as it was before the undo of \"%1\""_s.arg(info.caption)
                                 : u"as it was before \"%1\""_s.arg(info.caption);
    return u"Cannot %1 \"%2\": the herd data has changed since (%3). Putting it back %4 would "
           "lose those changes. Nothing was changed"_s.arg(verb, info.caption, what, as);
}

QString restoredChange(const Note &note)
{
    // The note's redo flag is what the replaced state will be: a redo after an undo.
    return (note.redo ? u"Undo "_s : u"Redo "_s) + note.caption;
}

} // namespace

QString UndoInfo::menuText() const
{
    return (redo ? u"Redo "_s : u"Undo "_s) + caption;
}

std::optional<UndoInfo> undoInfo(const QString &home)
{
    std::optional<UndoInfo> info = readInfo(home);
    // The description is written after the copy is in place; a copy of another size is not the
    // one it describes.
    if (info && QFileInfo(keptPath(home)).size() != info->size)
        return std::nullopt;
    return info;
}

QString layoutsFingerprint(const QString &home)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QDir defs(defsFolder(home));
    for (const QString &name : defs.entryList(QDir::Files, QDir::Name)) {
        QFile file(defs.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw Error(
                    u"Cannot read \"%1\". %2"_s.arg(native(file.fileName()), file.errorString()));
        hash.addData(name.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(&file);
        hash.addData(QByteArrayView("\0", 1));
    }
    return QString::fromLatin1(hash.result().toHex());
}

UndoCheck checkUndo(const QString &home)
{
    UndoCheck check;
    check.info = undoInfo(home);
    if (!check.info)
        return check;
    const UndoInfo &info = *check.info;
    if (info.layouts != layoutsFingerprint(home)) {
        check.refusal = u"The herd data kept before \"%1\" (%2) no longer fits the record layouts: "
                        "the files in \"%3\" have changed since. Nothing was changed"_s.arg(
                                info.caption, takenText(info), native(defsFolder(home)));
        return check;
    }
    QString why;
    bool damaged = false;
    const std::optional<DataStamp> now = db::DatabaseFile::stampOf(databaseOf(home), why, &damaged);
    // Only a database that is damaged (or gone) is replaced whole; one that cannot be read just
    // now (locked by another program, an I/O error) is left alone.
    if (!now && damaged && info.rows)
        check.refusal = u"Cannot %1 \"%2\": the herd database cannot be read (%3), and only the "
                        "rows that \"%2\" removed were kept, which cannot replace it. Nothing was "
                        "changed"_s.arg(info.redo ? u"redo"_s : u"undo"_s, info.caption, why);
    else if (!now && damaged)
        check.unreadable = why;
    else if (!now)
        check.refusal = u"Cannot %1 \"%2\": the herd database cannot be read (%3). Nothing was "
                        "changed"_s.arg(info.redo ? u"redo"_s : u"undo"_s, info.caption, why);
    else if (now->generation != info.generation)
        check.refusal = changedSince(info, *now);
    return check;
}

QString undoQuestion(const UndoCheck &check)
{
    if (!check.info)
        return QString();
    const UndoInfo &info = *check.info;
    const QString what = info.redo ? u"put the herd data back as it was before the undo of "
                                     "\"%1\" (%2)"_s
                                   : u"put the herd data back as it was before \"%1\" (%2)"_s;
    QString text = what.arg(info.caption, takenText(info));
    if (check.unreadable.isEmpty())
        text = u"This will "_s + text + u'.';
    else
        text = u"The herd database cannot be read (%1). This will replace it whole and %2."_s.arg(
                check.unreadable, text);
    return text + u"\r\rDo you wish to continue."_s;
}

// ---------------------------------------------------------------------------------------------

UndoPoint::UndoPoint(Tdm &dm, ProgressSink &progress, const QString &caption,
                     const QStringList &tables, const QString &removed, bool few)
    : UndoPoint(dm.home(), &dm, nullptr, progress, caption, Kind::Command, false, false, -1,
                few && !removed.isEmpty() && tables.size() == 1 ? tables : QStringList())
{
    keepOnServer(dm, progress, tables, removed, false);
}

UndoPoint::UndoPoint(Tdm &dm, ProgressSink &progress, const QString &caption,
                     const QStringList &tables, RemovesOnly)
    : UndoPoint(dm.home(), &dm, nullptr, progress, caption, Kind::Command, false, false, -1, tables)
{
    keepOnServer(dm, progress, tables, QString(), true);
}

QString UndoPoint::removedInto(const QString &table) const
{
    if (m_rows && m_rowTables.contains(table))
        return db::keptRowsOf(table);
    return m_serverPoint > 0 && m_removesOnly ? db::ServerUndo::removedInto(m_serverPoint, table)
                                              : QString();
}

void UndoPoint::keepOnServer(Tdm &dm, ProgressSink &progress, const QStringList &tables,
                             const QString &removed, bool removesOnly)
{
    const QString &caption = m_caption;
    // On a server several people work at once: one bulk command at a time per herd database.
    auto *server = dynamic_cast<db::PgConnection *>(&dm.connection());
    if (server && !db::PgConnection::bulkLockHeld()) {
        const QString refusal = server->takeBulkLock(caption, QSysInfo::machineHostName());
        if (!refusal.isEmpty())
            throw Error(refusal);
        m_bulkLock = true;
    }
    if (server) {
        // The tables the command may change are kept as they are now, before it begins.
        db::ServerUndo undo(*server);
        undo.finish();
        try {
            const BusyCursor busy(progress);
            const QStringList kept = tables.isEmpty() ? recordTypeCodes() : tables;
            m_serverPoint
                    = removesOnly ? undo.keepRemovals(caption, QSysInfo::machineHostName(), kept)
                                  : undo.keep(caption, QSysInfo::machineHostName(), kept, removed);
            m_removesOnly = removesOnly;
            undo.setPoint(m_serverPoint);
            stepDone("keep:noted");
        } catch (const Error &e) {
            throw Error(u"Cannot keep the herd data for undo: %1. %2 was not run"_s.arg(e.message(),
                                                                                        caption));
        }
    }
}

namespace {

// Why the state could not be kept for `caption`, as a command (or an undo or a redo) says it.
Error notKept(bool restore, bool redo, const QString &caption, const QString &why)
{
    if (!restore)
        return Error(u"Cannot keep the herd data for undo: %1. %2 was not run"_s.arg(why, caption));
    return Error((redo ? u"Cannot undo \"%1\": the herd data as it is now cannot be kept to redo "
                         "it (%2). Nothing was changed"_s
                       : u"Cannot redo \"%1\": the herd data as it is now cannot be kept to undo "
                         "it again (%2). Nothing was changed"_s)
                         .arg(caption, why));
}

// Why a copy of `size` bytes cannot fit beside the herd database of `home`; empty when it can.
// Refusing at once is better than filling the disk before failing.
QString noRoomFor(const QString &home, qint64 size)
{
    const QStorageInfo volume(home);
    if (!volume.isValid() || volume.bytesAvailable() < 0 || size <= volume.bytesAvailable())
        return QString();
    return u"it needs %1 in \"%2\" and only %3 are free"_s.arg(
            QLocale().formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat), native(home),
            QLocale().formattedDataSize(volume.bytesAvailable(), 1,
                                        QLocale::DataSizeTraditionalFormat));
}

// Copies the herd database (`file`, at `database`, `size` bytes) to `target`, in the progress
// window when it is large; a herd database that cannot be read is copied as the bytes it holds.
// Why it failed, or empty.
QString copyState(db::DatabaseFile &file, const QString &database, qint64 size, bool unreadable,
                  const QString &target, ProgressSink &progress)
{
    const bool shown = size >= kShownBytes;
    const bool wasVisible = progress.isVisible();
    NullProgress none;
    if (shown) {
        progress.show();
        progress.setStatus(u"Keeping the data for undo"_s);
        progress.setRecords(QString());
        progress.setPosition(0);
    }
    const QString why = unreadable ? copyBytes(database, target)
                                   : file.copyTo(target, shown ? progress : none);
    if (shown && !wasVisible)
        progress.hide();
    return why;
}

} // namespace

UndoPoint::UndoPoint(const QString &home, Tdm *dm, db::DatabaseFile *file, ProgressSink &progress,
                     const QString &caption, Kind kind, bool redo, bool unreadable,
                     qint64 restoring, const QStringList &rowsOf)
    : m_dm(dm)
    , m_home(home)
    , m_caption(caption)
{
    // The kept states of the program folder belong to its own Tembra.db: a herd database on a
    // server keeps none.
    std::optional<db::DatabaseFile> own;
    if (!file && dm && dm->connection().engine() == db::Engine::SQLite)
        file = &own.emplace(dm->connection());
    if (!file)
        return;
    const bool restore = kind != Kind::Command;
    finishUndoSteps(m_home);

    // Rows are kept where the command removes rows only and the database can commit them with
    // it; otherwise the whole database, which must fit beside it.
    const bool rows
            = kind == Kind::RestoreRows
              || (kind == Kind::Command && m_dm && !rowsOf.isEmpty() && file->canKeepRows());
    if (!rows)
        if (const QString why = noRoomFor(m_home, QFileInfo(databaseOf(m_home)).size());
            !why.isEmpty())
            throw notKept(restore, redo, caption, why);

    m_point = u"%1-%2-%3"_s.arg(QCoreApplication::applicationPid())
                      .arg(++g_pointNumber)
                      .arg(QDateTime::currentMSecsSinceEpoch(), 0, 36);
    m_pending = pendingPath(m_home, m_point);
    setLive(m_point, true);
    try {
        removeFile(m_pending);
        const BusyCursor busy(progress);
        if (const QString why
            = makePending(*file, kind, rows ? rowsOf : QStringList(), unreadable, progress);
            !why.isEmpty())
            throw notKept(restore, redo, caption, why);
        stepDone(restore ? "undo:copied" : "keep:copied");
        if (const QString why = writePendingNote(restore, redo, unreadable, restoring, rows);
            !why.isEmpty())
            throw notKept(restore, redo, caption, why);
        stepDone(restore ? "undo:noted" : "keep:noted");
    } catch (...) {
        drop();
        throw;
    }
    if (!restore && m_dm)
        m_source = std::make_unique<ChangeSource>(*m_dm, caption, m_point);
}

QString UndoPoint::makePending(db::DatabaseFile &file, Kind kind, const QStringList &rowsOf,
                               bool unreadable, ProgressSink &progress)
{
    if (kind == Kind::RestoreRows) {
        // The rows the undo adds are those its redo removes, and the other way: the kept rows
        // turned around, stamped with the data they now belong to.
        QString why;
        const std::optional<DataStamp> now = file.stamp(&why);
        if (!now)
            return why;
        if (why = copyBytes(keptPath(m_home), m_pending); !why.isEmpty())
            return why;
        return db::reverseKeptRows(m_pending, *now);
    }
    if (!rowsOf.isEmpty()) {
        DataStamp now;
        try {
            now = m_dm->dataStamp();
        } catch (const Error &e) {
            return e.message();
        }
        auto rows = std::make_unique<db::DatabaseFile>(m_dm->connection());
        if (const QString why = rows->startKeepingRows(m_pending, rowsOf, now); !why.isEmpty())
            return why;
        m_rows = std::move(rows);
        m_rowTables = rowsOf;
        return QString();
    }
    const QString database = databaseOf(m_home);
    return copyState(file, database, QFileInfo(database).size(), unreadable, m_pending, progress);
}

QString UndoPoint::writePendingNote(bool restore, bool redo, bool unreadable, qint64 restoring,
                                    bool rows)
{
    Note note;
    note.rows = rows;
    note.point = m_point;
    note.restore = restore;
    note.caption = m_caption;
    note.redo = redo;
    note.restoring = restoring;
    note.layouts = layoutsFingerprint(m_home);
    QString unread;
    if (const std::optional<DataStamp> copied = db::DatabaseFile::stampOf(m_pending, unread))
        note.before = copied->generation;
    else if (!unreadable)
        return unread;
    m_before = note.before;
    return writeNote(m_home, note);
}

UndoPoint::~UndoPoint()
{
    drop();
    if (m_bulkLock && m_dm && m_dm->isOpen())
        if (auto *server = dynamic_cast<db::PgConnection *>(&m_dm->connection()))
            server->releaseBulkLock();
}

void UndoPoint::drop()
{
    m_source.reset();
    stopKeepingRows();
    if (m_serverPoint > 0 && m_dm && m_dm->isOpen()) {
        if (auto *server = dynamic_cast<db::PgConnection *>(&m_dm->connection())) {
            db::ServerUndo undo(*server);
            try {
                undo.setPoint(0);
            } catch (const Error &) {
                // A lost connection names no point any more.
            }
            undo.drop(m_serverPoint);
        }
        m_serverPoint = 0;
    }
    if (m_pending.isEmpty())
        return;
    discard(m_home, m_point);
    setLive(m_point, false);
    m_pending.clear();
}

void UndoPoint::stopKeepingRows()
{
    if (m_rows) {
        m_rows->stopKeepingRows();
        m_rows.reset();
    }
}

QString UndoPoint::commit()
{
    m_source.reset();
    stopKeepingRows();
    if (m_serverPoint > 0 && m_dm) {
        const qint64 point = m_serverPoint;
        m_serverPoint = 0;
        stepDone("keep:committed");
        try {
            db::ServerUndo undo(dynamic_cast<db::PgConnection &>(m_dm->connection()));
            undo.setPoint(0);
            undo.promote(point);
        } catch (const Error &e) {
            // The next bulk command finishes a state whose command committed.
            return u"%1 was done, but the herd data as it was before it could not be kept for "
                   "undo (%2)"_s.arg(m_caption, e.message());
        }
        return QString();
    }
    if (m_pending.isEmpty() || !m_dm)
        return QString();
    stepDone("keep:committed");
    auto notKept = [&](const QString &why) {
        drop();
        return u"%1 was done, but the herd data as it was before it could not be kept for undo "
               "(%2)"_s.arg(m_caption, why);
    };
    DataStamp now;
    try {
        now = m_dm->dataStamp();
    } catch (const Error &e) {
        return notKept(e.message());
    }
    // Nothing changed the herd tables: the previous undo stays as it is.
    if (now.generation == m_before) {
        drop();
        return QString();
    }
    // Something besides the command changed the data meanwhile: putting the copy back would
    // lose that too. The previous undo no longer fits either (its generation has gone).
    if (now.point != m_point || now.generation != m_before + m_dm->stampsFor(m_point)) {
        drop();
        return QString();
    }
    const std::optional<Note> note = readNote(m_home, m_point);
    if (!note)
        return notKept(u"its note \"%1\" cannot be read"_s.arg(native(notePath(m_home, m_point))));
    if (const QString why = promote(m_home, *note, now.generation); !why.isEmpty())
        return notKept(why);
    setLive(m_point, false);
    m_pending.clear();
    return QString();
}

// ---------------------------------------------------------------------------------------------

// Putting a kept state back, on the program's connection or on one of its own.
struct UndoSteps
{
    static UndoResult undo(const QString &home, Tdm *dm, ProgressSink &progress)
    {
        if (dm && dm->inTransaction())
            throw Error(u"Cannot undo while a command is running"_s);
        if (dm)
            dm->dataStamp(); // a change committed without its stamp is stamped first
        finishUndoSteps(home);
        const UndoCheck check = checkUndo(home);
        if (!check.info)
            throw Error(u"There is nothing to undo"_s);
        if (!check.refusal.isEmpty())
            throw Error(check.refusal);
        const UndoInfo &info = *check.info;
        const bool unreadable = !check.unreadable.isEmpty();

        const HideProgressAtEnd hide(progress);
        db::DatabaseFile kept;
        const DataStamp keptStamp = openKept(kept, home, progress);
        const bool rows = kept.holdsKeptRows();
        std::optional<db::DatabaseFile> own;
        db::DatabaseFile *file = openTarget(own, home, dm, unreadable);

        // The state now becomes the next undo: undoing the undo is a redo.
        UndoPoint now(home, dm, file, progress, info.caption,
                      rows ? UndoPoint::Kind::RestoreRows : UndoPoint::Kind::Restore, !info.redo,
                      unreadable, keptStamp.generation);
        if (info.size >= kShownBytes)
            progress.show();
        progress.setStatus(info.redo ? u"Redoing "_s + info.caption : u"Undoing "_s + info.caption);
        progress.setPosition(0);
        const QString reopened = rows ? putRowsBack(*file, dm, home, info, keptStamp)
                                      : putBack(kept, own, file, home, info, unreadable, progress);
        stepDone("undo:restored");

        UndoResult result;
        result.undone = info;
        if (const QString failed = keepReplaced(now, *file, home, keptStamp, reopened);
            !failed.isEmpty())
            result.warning = (info.redo ? u"Redone: %1, but the herd data it replaced could not "
                                          "be kept to undo it again (%2)"_s
                                        : u"Undone: %1, but the herd data it replaced could not "
                                          "be kept to redo it (%2)"_s)
                                     .arg(info.caption, failed);
        return result;
    }

    // Opens the kept state into `kept` and returns its stamp; raises, changing nothing, when it
    // is damaged.
    static DataStamp openKept(db::DatabaseFile &kept, const QString &home, ProgressSink &progress)
    {
        QString damage = kept.open(keptPath(home), db::DatabaseFile::Mode::Read);
        QString unread;
        std::optional<DataStamp> keptStamp;
        if (damage.isEmpty()) {
            // The copy was not forced to the disk when it was made: a crash of the system since
            // may have left it damaged, and a damaged copy must never replace the herd data.
            BusyCursor busy(progress);
            damage = kept.check();
        }
        if (damage.isEmpty() && !(keptStamp = kept.stamp(&unread)))
            damage = unread;
        if (!damage.isEmpty())
            throw Error(u"The herd data kept for undo in \"%1\" is damaged (%2). Nothing was "
                        "changed"_s.arg(native(keptPath(home)), damage));
        return *keptStamp;
    }

    // The herd database to put the state back into: the program's connection, or a file opened
    // in `own` (one that cannot be opened is left closed when it is known to be unreadable).
    static db::DatabaseFile *openTarget(std::optional<db::DatabaseFile> &own, const QString &home,
                                        Tdm *dm, bool unreadable)
    {
        if (dm)
            return &own.emplace(dm->connection());
        const QString failed = own.emplace().open(databaseOf(home), db::DatabaseFile::Mode::Write);
        if (!failed.isEmpty() && !unreadable)
            throw Error(u"Cannot open the herd database \"%1\": %2"_s.arg(native(databaseOf(home)),
                                                                          failed));
        return &*own;
    }

    // Copies the kept state into `file`; a herd database that cannot be read is replaced whole
    // and opened again into `own` (and `file`). Raises, changing nothing, when it fails; returns
    // why the replaced file could not be opened again, or empty.
    static QString putBack(db::DatabaseFile &kept, std::optional<db::DatabaseFile> &own,
                           db::DatabaseFile *&file, const QString &home, const UndoInfo &info,
                           bool unreadable, ProgressSink &progress)
    {
        const QString why
                = file->isOpen() ? file->copyFrom(kept, progress) : u"it cannot be opened"_s;
        if (why.isEmpty())
            return QString();
        if (!unreadable)
            throw Error(u"Cannot put back the herd data kept before \"%1\": %2. Nothing was "
                        "changed"_s.arg(info.caption, why));
        // Not even SQLite can write into what the file holds: the kept copy replaces the file
        // whole.
        if (const QString failed = replaceFile(home); !failed.isEmpty())
            throw Error(u"Cannot put back the herd data kept before \"%1\": %2. Nothing was "
                        "changed"_s.arg(info.caption, failed));
        own.reset();
        const QString reopened
                = own.emplace().open(databaseOf(home), db::DatabaseFile::Mode::Write);
        file = &*own;
        return reopened;
    }

    // Puts the kept rows back into `file` with the kept state's stamp. Raises, changing nothing,
    // when it fails.
    static QString putRowsBack(db::DatabaseFile &file, Tdm *dm, const QString &home,
                               const UndoInfo &info, const DataStamp &keptStamp)
    {
        std::optional<UncountedChanges> uncounted;
        if (dm)
            uncounted.emplace(*dm);
        const QString why = file.isOpen() ? file.putKeptRowsBack(keptPath(home), keptStamp)
                                          : u"it cannot be opened"_s;
        if (!why.isEmpty())
            throw Error(u"Cannot put back the herd data kept before \"%1\": %2. Nothing was "
                        "changed"_s.arg(info.caption, why));
        return QString();
    }

    // Stamps the state put back and keeps the state it replaced (`now`) as the next undo. Why
    // that state could not be kept, or empty.
    static QString keepReplaced(UndoPoint &now, db::DatabaseFile &file, const QString &home,
                                const DataStamp &keptStamp, const QString &reopened)
    {
        const std::optional<Note> note = readNote(home, now.m_point);
        const qint64 generation = std::max(now.m_before, keptStamp.generation) + 1;
        QString failed;
        if (!note)
            failed = u"its note cannot be read"_s;
        else if (!reopened.isEmpty())
            failed = reopened;
        else if (!(failed = file.setStamp(restoredChange(*note), now.m_point, generation))
                          .isEmpty()) {
        } else {
            stepDone("undo:stamped");
            failed = promote(home, *note, generation);
        }
        if (failed.isEmpty()) {
            setLive(now.m_point, false);
            now.m_pending.clear();
        } else {
            now.drop();
        }
        return failed;
    }

    // Replaces the herd database file (the file a link points to, where it is one) with a copy
    // of the kept state, removing the journal of the file it replaces. Empty when done.
    static QString replaceFile(const QString &home)
    {
        const QFileInfo link(databaseOf(home));
        const QString target = link.isSymLink() ? link.symLinkTarget() : databaseOf(home);
        const QString part = target + u".restore.part"_s;
        removeFile(part);
        if (const QString why = copyBytes(keptPath(home), part); !why.isEmpty()) {
            removeFile(part);
            return why;
        }
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            removeFile(target + QLatin1String(suffix));
        if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData())
            != 0) {
            const int error = errno;
            removeFile(part);
            return systemMessage(error);
        }
        syncPath(QFileInfo(target).absolutePath());
        return QString();
    }

    static void finish(const QString &home)
    {
        const QStringList notes = QDir(home).entryList({u"Undo.db.*.next"_s}, QDir::Files);
        for (const QString &name : notes) {
            const QString point = name.mid(8, name.size() - 8 - 5);
            if (isLive(point))
                continue;
            const std::optional<Note> note = readNote(home, point);
            if (!note) {
                discard(home, point);
                continue;
            }
            QString why;
            const std::optional<DataStamp> now = db::DatabaseFile::stampOf(databaseOf(home), why);
            if (!now) {
                // An undo into a herd database that could not be read was stopped before it
                // put anything back; anything else waits until the data can be read.
                if (note->restore && note->before < 0)
                    discard(home, point);
                continue;
            }
            if (now->point == point) {
                promote(home, *note, now->generation);
            } else if (note->restore && now->generation == note->restoring
                       && note->restoring != note->before) {
                // Put back, and killed before the data was stamped as such.
                const qint64 generation = std::max(note->before, note->restoring) + 1;
                db::DatabaseFile file;
                if (file.open(databaseOf(home), db::DatabaseFile::Mode::Write).isEmpty()
                    && file.setStamp(restoredChange(*note), point, generation).isEmpty())
                    promote(home, *note, generation);
            } else {
                discard(home, point);
            }
        }
        // Copies and half-written files that belong to no note.
        const QStringList loose = QDir(home).entryList(
                {u"Undo.db.*.part"_s, u"Undo.db.*.part-journal"_s, u"Undo.db.*.next.part"_s,
                 u"Undo.ini.part"_s, u"Tembra.db.restore.part"_s},
                QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : loose) {
            if (name.startsWith(u"Undo.db."_s)) {
                const QString point = name.mid(8).section(u'.', 0, 0);
                if (isLive(point) || QFileInfo::exists(notePath(home, point)))
                    continue;
            }
            removeFile(home + name);
        }
    }
};

namespace {

UndoInfo infoOf(const db::ServerUndo::State &state)
{
    UndoInfo info;
    info.caption = state.caption;
    info.taken = state.taken;
    info.redo = state.redo;
    return info;
}

// Takes the server's bulk lock for an undo, unless this process holds it already; lets it go
// when done.
struct ServerBulkLock
{
    ServerBulkLock(db::PgConnection &connection, const QString &caption)
        : server(connection)
    {
        if (db::PgConnection::bulkLockHeld())
            return;
        if (const QString refusal = server.takeBulkLock(caption, QSysInfo::machineHostName());
            !refusal.isEmpty())
            throw Error(refusal);
        taken = true;
    }
    ~ServerBulkLock()
    {
        if (taken)
            server.releaseBulkLock();
    }
    ServerBulkLock(const ServerBulkLock &) = delete;
    ServerBulkLock &operator=(const ServerBulkLock &) = delete;
    db::PgConnection &server;
    bool taken = false;
};

UndoCheck checkServer(db::PgConnection &server)
{
    UndoCheck check;
    db::ServerUndo undo(server);
    // A state whose command was killed after it committed is finished first, while no bulk
    // command runs (one that runs now has states of its own at work).
    if (db::PgConnection::bulkLockHeld()) {
        undo.finish();
    } else if (server.takeBulkLock(u"Undo"_s, QSysInfo::machineHostName()).isEmpty()) {
        undo.finish();
        server.releaseBulkLock();
    }
    if (const std::optional<db::ServerUndo::State> state = undo.last()) {
        check.info = infoOf(*state);
        check.refusal = undo.refusal(*state);
    }
    return check;
}

} // namespace

UndoCheck checkUndo(Tdm &dm)
{
    if (auto *server = dynamic_cast<db::PgConnection *>(&dm.connection()))
        return checkServer(*server);
    return checkUndo(dm.home());
}

UndoResult undoLastCommand(Tdm &dm, ProgressSink &progress)
{
    auto *server = dm.isOpen() ? dynamic_cast<db::PgConnection *>(&dm.connection()) : nullptr;
    if (!server)
        return UndoSteps::undo(dm.home(), &dm, progress);
    if (server->inTransaction())
        throw Error(u"Cannot undo while a command is running"_s);
    const ServerBulkLock lock(*server, u"Undo"_s);
    db::ServerUndo undo(*server);
    undo.finish();
    const std::optional<db::ServerUndo::State> state = undo.last();
    if (!state)
        throw Error(u"There is nothing to undo"_s);
    if (const QString refusal = undo.refusal(*state); !refusal.isEmpty())
        throw Error(refusal);
    const HideProgressAtEnd hide(progress);
    const BusyCursor busy(progress);
    progress.setStatus(state->redo ? u"Redoing "_s + state->caption
                                   : u"Undoing "_s + state->caption);
    try {
        undo.putBack(*state, [] { stepDone("undo:restored"); });
    } catch (const Error &e) {
        throw Error(u"Cannot put back the herd data kept before \"%1\": %2. Nothing was "
                    "changed"_s.arg(state->caption, e.message()));
    }
    UndoResult result;
    result.undone = infoOf(*state);
    return result;
}

UndoResult undoLastCommand(const QString &home, ProgressSink &progress)
{
    return UndoSteps::undo(home.endsWith(u'/') ? home : home + u'/', nullptr, progress);
}

void finishUndoSteps(const QString &home)
{
    try {
        UndoSteps::finish(home.endsWith(u'/') ? home : home + u'/');
    } catch (...) {
        // What cannot be decided now is left for the next command.
    }
}

} // namespace bm
