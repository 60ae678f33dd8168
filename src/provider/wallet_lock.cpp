/*
 * Keeps one queue per trimmed, lower-cased key; the entry at the front holds the wallet and those
 * behind it wait. A second map leads from a ticket to its key, so giving back needs nothing but
 * the ticket. Queues are erased as soon as they are empty, so the next request for that key is
 * granted at once.
 */
#include "provider/wallet_lock.h"

#include <QTimer>

WalletLocks& WalletLocks::instance()
{
    static WalletLocks locks;
    return locks;
}

quint64 WalletLocks::acquire(const QString& key, std::function<void()> granted, bool* now)
{
    const QString k = norm(key);
    *now = false;
    if (k.isEmpty()) {
        *now = true;
        return 0;
    }
    // Counted up before use: the first ticket is 1, and 0 stays free for the empty key.
    const quint64 ticket = ++m_last;
    auto& q = m_queues[k];
    q.append(Entry{ticket, std::move(granted)});
    m_keys.insert(ticket, k);
    if (q.size() == 1) {
        q.first().holding = true;
        *now = true;
    }
    return ticket;
}

void WalletLocks::release(quint64 ticket)
{
    const auto it = m_keys.find(ticket);
    if (it == m_keys.end())
        return;
    const QString k = *it;
    m_keys.erase(it);
    auto qit = m_queues.find(k);
    if (qit == m_queues.end())
        return;
    bool wasHolder = false;
    for (qsizetype i = 0; i < qit->size(); ++i) {
        if ((*qit)[i].ticket == ticket) {
            wasHolder = (*qit)[i].holding;
            qit->removeAt(i);
            break;
        }
    }
    if (qit->isEmpty()) {
        m_queues.erase(qit);
        return;
    }
    if (wasHolder) {
        // The next waiter goes from the event loop: the job that just ended finishes its own
        // bookkeeping first.
        qit->first().holding = true;
        // A waiter may be released before the timer fires; comparing tickets keeps this timer from
        // calling whoever is at the front by then.
        const quint64 next = qit->first().ticket;
        QTimer::singleShot(0, [this, k, next] {
            const auto q = m_queues.constFind(k);
            if (q == m_queues.constEnd() || q->isEmpty() || q->first().ticket != next)
                return; // gave up waiting meanwhile
            // Copied out, since the callback may itself change the queue.
            if (auto fn = q->first().granted)
                fn();
        });
    }
}

bool WalletLocks::waiting(quint64 ticket) const
{
    const auto it = m_keys.constFind(ticket);
    if (it == m_keys.constEnd())
        return false;
    for (const Entry& e : m_queues.value(*it))
        if (e.ticket == ticket)
            return !e.holding;
    return false;
}

int WalletLocks::queued(const QString& key) const { return int(m_queues.value(norm(key)).size()); }

