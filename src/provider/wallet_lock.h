#pragma once
// One wallet, one job at a time: every runner asks here before it starts a job that signs for a
// wallet, so that two jobs of the same wallet (from any task list, transfer or withdrawal batch) never
// read the same nonce. Waiters are served in the order they asked. Event-loop thread only.
#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class WalletLocks {
public:
    static WalletLocks& instance();

    // Asks for the wallet key (an address; case is ignored). When the wallet is free it is held at once
    // (*now set, granted not called); otherwise granted runs from the event loop once every earlier
    // holder and waiter of that key has released. Returns a ticket for release(); 0 when key is empty
    // (nothing to wait for, *now set).
    quint64 acquire(const QString& key, std::function<void()> granted, bool* now);
    // Gives the wallet back (or stops waiting for it). Unknown tickets are ignored.
    void release(quint64 ticket);
    // True while the ticket waits behind another holder.
    bool waiting(quint64 ticket) const;
    // Holder plus waiters of a key.
    int queued(const QString& key) const;

private:
    struct Entry {
        quint64 ticket;
        std::function<void()> granted;
        bool holding = false;
    };
    static QString norm(const QString& key) { return key.trimmed().toLower(); }

    quint64 m_last = 0;
    QHash<QString, QList<Entry>> m_queues;
    QHash<quint64, QString> m_keys;
};
