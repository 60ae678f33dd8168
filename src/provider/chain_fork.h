#pragma once
// A local fork of one chain for a dry run: anvil on 127.0.0.1 (a port the system picks), forking the
// chain's RPC at its latest block. The fork reads the chain's state lazily, as jobs ask for it, through
// this program's ForkGate, which passes on only state reads: anvil never learns the node's address (it
// is on no command line), and nothing it might forward beyond those reads (a transaction, a look-up by
// hash) reaches the node. anvil impersonates every sender: the rehearsal's transactions are sent
// unsigned from the wallet's address, so nothing on the fork is signed by a wallet's key and nothing
// taken from it could be replayed on the chain. The anvil process is tied to the program's life like
// every worker process (it ends with the program however the program ends) and is stopped when the fork
// object goes.
//
// start() emits ready() once the fork answers on url() and has read the chain's state through the gate
// (a probe of an account's balance, nonce, code and storage), or failed() with the reason: the node's
// refusal as the gate saw it, else anvil's own error, with any URL in it replaced by the chain's name,
// so that an API key in the RPC address is never shown. A refusal of the node after ready() is told by
// refused().
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class ForkGate;
class QProcess;

class ChainFork : public QObject {
    Q_OBJECT
public:
    // anvil: the program; upstream: the chain's configured RPC URL; chain: its name (for messages).
    ChainFork(QString anvil, QString upstream, QString chain, QObject* parent = nullptr);
    ~ChainFork() override;

    void start();
    // Ends the fork (its state is gone). Does nothing when it does not run.
    void stop();

    bool isReady() const { return !m_url.isEmpty(); }
    QString url() const { return m_url; } // "http://127.0.0.1:<port>" once ready
    QString upstream() const { return m_upstream; }
    QString chain() const { return m_chain; }
    qint64 processId() const;

    // anvil's arguments for a fork through forkUrl (the gate): on 127.0.0.1, a free port, at the latest
    // block, no RPC cache written to disk (a fork at the latest block never reads it again), one dev
    // account, every sender impersonated.
    static QStringList arguments(const QString& forkUrl);
    // Any URL in text replaced by "<chain> RPC".
    static QString withoutUrls(QString text, const QString& chain);

    int startTimeoutMs = 120000;

signals:
    void ready();
    void failed(const QString& reason);
    void refused(const QString& reason); // the node refused a read the fork needed, after ready()

private:
    void readOutput();
    void probe(const QString& url);
    void fail(const QString& reason);

    QString m_anvil, m_upstream, m_chain;
    QProcess* m_process = nullptr;
    QByteArray m_output; // what anvil said before it was ready (its error, when it fails)
    QString m_url;
    ForkGate* m_gate = nullptr;
    bool m_listening = false; // anvil said where it listens; the probe runs
    bool m_done = false; // ready or failed told
    QTimer m_timeout;
};
