#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
typedef struct pg_conn PGconn;

namespace bm::db {

class Connection;

// What a bulk command of someone else committed on a herd database on a server: who ran it,
// which command, and the rows it added, changed and removed per table.
struct CommittedChange
{
    struct Table
    {
        QString table;
        qint64 added = 0;
        qint64 changed = 0;
        qint64 removed = 0;
    };
    QString user;
    QString command;
    QList<Table> tables;
};

// Hears of the bulk commands that other connections commit on one herd database on a server
// (the server's notifications, sent in the command's own transaction, so only a committed one is
// heard). It listens on a connection of its own, whose socket it watches with the event loop:
// nothing is read from the tables, and nothing runs until the server speaks.
class PgListener : public QObject
{
    Q_OBJECT
public:
    // Listens for the herd database that `connection` (a server's) has open, on a connection of
    // its own to `uri`; what `connection` itself commits is not heard. Raises Error when the
    // server cannot be reached.
    PgListener(const QString &uri, const Connection &connection, QObject *parent = nullptr);
    ~PgListener() override;

    // False once the listening connection has been lost.
    bool listening() const;

    // The notification's channel and text of a bulk command's commit, as the command's own
    // connection sends them (SQL: parameter $1 is the command's name).
    static const char *notifyStatement();
    // The change a notification's text tells of; false when it is not one of ours.
    static bool parse(const QString &text, CommittedChange &change);

Q_SIGNALS:
    void committed(const bm::db::CommittedChange &change);
    // The listening connection was lost: no more changes are heard.
    void lost(const QString &why);

private:
    void readNotifications();

    PGconn *m_conn = nullptr;
    int m_ownBackend = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace bm::db
