#include "provider/chain_fork.h"

#include "config/script_runtime.h"
#include "provider/fork_gate.h"
#include "web3/json_rpc.h"

#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

ChainFork::ChainFork(QString anvil, QString upstream, QString chain, QObject* parent)
    : QObject(parent), m_anvil(std::move(anvil)), m_upstream(std::move(upstream)), m_chain(std::move(chain))
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("%1 秒内未就绪").arg(startTimeoutMs / 1000));
        stop();
    });
}

ChainFork::~ChainFork() { stop(); }

QStringList ChainFork::arguments(const QString& forkUrl)
{
    return {QStringLiteral("--fork-url"), forkUrl,
            QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--no-storage-caching"),
            QStringLiteral("--accounts"), QStringLiteral("1"),
            QStringLiteral("--auto-impersonate")};
}

QString ChainFork::withoutUrls(QString text, const QString& chain)
{
    static const QRegularExpression url(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s)\"'>]+"));
    return text.replace(url, chain + QStringLiteral(" RPC"));
}

qint64 ChainFork::processId() const { return m_process ? m_process->processId() : 0; }

void ChainFork::start()
{
    if (m_process)
        return;
    m_gate = new ForkGate(m_upstream, m_chain, this);
    connect(m_gate, &ForkGate::refused, this, [this](const QString& reason) {
        if (!m_done) { // a fork that cannot read the chain rehearses nothing
            fail(reason);
            stop();
        } else if (isReady()) {
            emit refused(reason);
        }
    });
    m_process = new QProcess(this);
    if (!m_gate->listen()) {
        QMetaObject::invokeMethod(this, [this] { fail(QStringLiteral("无法在 127.0.0.1 上监听")); }, Qt::QueuedConnection);
        return;
    }
    m_process->setProgram(m_anvil);
    m_process->setArguments(arguments(m_gate->url()));
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    detachAndTieToParent(m_process); // never outlives the program
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ChainFork::readOutput);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(QStringLiteral("anvil 无法启动：") + m_process->errorString());
    });
    connect(m_process, &QProcess::finished, this, [this] {
        readOutput();
        // What anvil said from its "Error:" line on; else its last lines.
        const QString said = QString::fromUtf8(m_output);
        QStringList lines;
        bool inError = false;
        for (const QString& raw : said.split(QLatin1Char('\n'))) {
            const QString l = raw.trimmed();
            if (l.startsWith(QLatin1String("Error")))
                inError = true;
            if (inError && !l.isEmpty() && l != QLatin1String("Context:"))
                lines << l;
        }
        if (lines.isEmpty()) {
            const QStringList all = said.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            lines = all.mid(std::max<qsizetype>(0, all.size() - 3));
        }
        QString reason = withoutUrls(lines.join(QStringLiteral("; ")).trimmed(), m_chain);
        if (reason.size() > 600)
            reason = reason.left(600) + QStringLiteral("…");
        if (reason.isEmpty())
            reason = QStringLiteral("anvil 已退出（%1）").arg(m_process->exitCode());
        if (m_gate && !m_gate->refusal().isEmpty())
            reason = m_gate->refusal(); // the node's own words, not anvil's retelling of them
        fail(reason);
        m_url.clear();
    });
    m_timeout.start(startTimeoutMs);
    m_process->start();
}

void ChainFork::readOutput()
{
    if (!m_process)
        return;
    const QByteArray more = m_process->readAllStandardOutput();
    if (m_done || m_listening)
        return; // once listening, what anvil logs is not kept
    m_output += more;
    if (m_output.size() > 64 * 1024)
        m_output = m_output.right(32 * 1024);
    static const QRegularExpression listening(QStringLiteral("Listening on (127\\.0\\.0\\.1:\\d+)"));
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(m_output));
    if (!m.hasMatch())
        return;
    m_listening = true;
    m_output.clear();
    probe(QStringLiteral("http://") + m.captured(1));
}

void ChainFork::probe(const QString& url)
{
    // An address nobody uses: anvil has none of its state and reads all of it from the node now.
    quint32 words[5];
    QRandomGenerator::system()->fillRange(words);
    const QString address = QStringLiteral("0x") + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    const QString latest = QStringLiteral("latest");
    auto client = std::make_shared<web3::JsonRpcClient>(url);
    const QPointer<ChainFork> self(this);
    client->batch({{QStringLiteral("eth_getBalance"), {address, latest}},
                   {QStringLiteral("eth_getTransactionCount"), {address, latest}},
                   {QStringLiteral("eth_getCode"), {address, latest}},
                   {QStringLiteral("eth_getStorageAt"), {address, QStringLiteral("0x0"), latest}}},
                  [self, client, url](Result<web3::JsonRpcClient::BatchEntries> res) {
        if (!self || self->m_done || !self->m_process)
            return;
        QString why;
        if (!res) {
            why = res.error();
        } else {
            for (const auto& e : res.value())
                if (!e || !*e) {
                    why = e ? e->error() : QStringLiteral("no answer");
                    break;
                }
        }
        if (!why.isEmpty() || !self->m_gate->refusal().isEmpty()) {
            self->fail(self->m_gate->refusal().isEmpty() ? withoutUrls(why, self->m_chain) : self->m_gate->refusal());
            self->stop();
            return;
        }
        self->m_url = url;
        self->m_done = true;
        self->m_timeout.stop();
        emit self->ready();
    });
}

void ChainFork::fail(const QString& reason)
{
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    emit failed(reason);
}

void ChainFork::stop()
{
    m_timeout.stop();
    if (!m_process)
        return;
    QProcess* p = std::exchange(m_process, nullptr);
    p->disconnect(this);
    if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
    m_url.clear();
    p->deleteLater();
    if (m_gate) {
        m_gate->disconnect(this);
        m_gate->deleteLater();
        m_gate = nullptr;
    }
}
