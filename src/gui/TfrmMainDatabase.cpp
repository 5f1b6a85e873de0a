// The main window's choice of herd database: Tembra.db of the program folder or a database on a
// PostgreSQL server, remembered in Brindlemark.ini without a password.
#include "TfrmMain.h"

#include "ChangeSummary.h"
#include "DataGrid.h"
#include "Error.h"
#include "GridModel.h"
#include "LiveWindows.h"
#include "PgListener.h"
#include "Prompter.h"
#include "Tdm.h"
#include "TfrmOpenDatabase.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>

namespace bm::gui {

using namespace Qt::StringLiterals;

namespace {

const QString kTitle = u"Corvelle Automation Systems"_s;

// True when the server refused the connection for want of the right password.
bool wantsPassword(const QString &message)
{
    return message.contains(u"no password supplied"_s)
           || message.contains(u"password authentication failed"_s);
}

} // namespace

void TfrmMain::connectHerdDatabase()
{
    const QString chosen = dm->server();
    for (;;) {
        try {
            dm->ConnectDB(&progress());
            return;
        } catch (const bm::Error &e) {
            if (!dm->onServer() || !wantsPassword(e.message()))
                throw;
            bool ok = false;
            const QString password = QInputDialog::getText(
                    this, u"Password"_s, u"The password of %1:"_s.arg(dm->databaseName()),
                    QLineEdit::Password, QString(), &ok);
            if (!ok) {
                dm->setServer(chosen);
                throw bm::Error(u"No password was given for %1"_s.arg(dm->databaseName()));
            }
            dm->setServer(withPassword(chosen, password));
        }
    }
}

void TfrmMain::applyAccess()
{
    m_readOnly.clear();
    if (dm && dm->isOpen()) {
        try {
            m_readOnly = dm->readOnlyRefusal();
        } catch (const bm::Error &) {
            // A server that cannot be asked now says what is wrong at the next command.
        }
    }
    for (QAction *action : std::as_const(m_changeActions))
        action->setEnabled(m_readOnly.isEmpty());
    if (qData)
        qData->setReadOnly(!m_readOnly.isEmpty(), m_readOnly);
    refreshUndo();
}

void TfrmMain::listenForChanges()
{
    m_listener.reset();
    m_othersCommand.clear();
    if (!dm || !dm->isOpen() || !dm->onServer())
        return;
    try {
        m_listener = std::make_unique<bm::db::PgListener>(dm->server(), dm->connection());
    } catch (const bm::Error &e) {
        // The herd data stays usable; only other people's changes go unannounced.
        showMessage(e.message());
        return;
    }
    connect(m_listener.get(), &bm::db::PgListener::committed, this, &TfrmMain::otherCommitted);
}

void TfrmMain::otherCommitted(const bm::db::CommittedChange &change)
{
    showMessage(committedSummary(change));
    const QString table = qData ? qData->query().table : QString();
    for (const bm::db::CommittedChange::Table &t : change.tables) {
        if (t.table == table) {
            m_othersCommand = u"%1's %2"_s.arg(change.user, change.command);
            rereadAfterOthers();
            return;
        }
    }
}

void TfrmMain::rereadAfterOthers()
{
    if (m_othersCommand.isEmpty() || m_closed || !qData)
        return;
    // Not in the middle of a command or of an edit: their end calls again.
    if (live::commandRunning()) {
        live::afterCommand([window = QPointer<TfrmMain>(this)] {
            if (window)
                window->rereadAfterOthers();
        });
        return;
    }
    if (qData->pendingRow() >= 0 || dbg->editing())
        return;
    const QString command = std::exchange(m_othersCommand, QString());
    const QModelIndex current = dbg->currentIndex();
    const std::optional<qint64> key
            = current.isValid() ? qData->knownKey(current.row()) : std::nullopt;
    const bool wholeOrder = qData->orderRead();
    const int top = dbg->rowAt(0);
    showDataAfter(command);
    if (!key || !qData->isActive())
        return;
    int row = qData->knownRow(*key);
    if (row < 0 && wholeOrder) {
        // The order of every row had been read before: read it again to find the row.
        runCommand([&] {
            qData->prepareRow(qData->rowCount() / 2);
            row = qData->knownRow(*key);
        });
    }
    if (row < 0)
        return;
    const QModelIndex cell = qData->index(row, std::max(0, current.column()));
    dbg->setCurrentIndex(cell);
    if (top >= 0 && top <= row)
        dbg->scrollTo(qData->index(top, cell.column()), QAbstractItemView::PositionAtTop);
    dbg->scrollTo(cell);
}

void TfrmMain::showDatabase()
{
    applyAccess();
    listenForChanges();
    const QString name = dm->databaseName();
    // Tembra.db of the program folder is the one a user expects; a server database is named.
    setWindowTitle(dm->onServer() ? kTitle + u" - "_s + name : kTitle);
    if (dm->onServer())
        showMessage(u"Herd database: "_s + name
                    + (m_readOnly.isEmpty() ? QString() : u"; "_s + m_readOnly));
}

void TfrmMain::OpenDatabase1Click()
{
    TfrmOpenDatabase dialog(this);
    const QString before
            = m_settings ? m_settings->value(u"Database/Server"_s).toString() : QString();
    dialog.setServer(before);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString chosen = dialog.serverUri();
    const QString previous = dm->server();
    bool opened = false;
    runCommand([&] {
        // An open grid edit is written to the database it was made in.
        postEdits();
        qData->close();
        if (dm->isOpen())
            live::detach(&dm->connection());
        dm->close();
        dm->setServer(chosen);
        try {
            connectHerdDatabase();
        } catch (const bm::Error &) {
            // The database open before stays open.
            dm->setServer(previous);
            dm->ConnectDB(&progress());
            live::attach(dm->connection(), qData, dbg);
            ChangeFile();
            throw;
        }
        live::attach(dm->connection(), qData, dbg);
        opened = true;
        if (m_settings)
            m_settings->setValue(u"Database/Server"_s, chosen);
        ChangeFile();
    });
    showDatabase();
    if (!opened && dm->isOpen() && !dm->onServer())
        showMessage(u"Herd database: "_s + dm->databaseName());
    refreshUndo();
}

} // namespace bm::gui
