#include "provider/chain_fork.h"

#include "config/script_runtime.h"

#include <QProcess>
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

QStringList ChainFork::arguments(const QString& upstream)
{
    return {QStringLiteral("--fork-url"), upstream,
            QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--no-storage-caching"),
            QStringLiteral("--accounts"), QStringLiteral("1")};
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
    m_process = new QProcess(this);
    m_process->setProgram(m_anvil);
    m_process->setArguments(arguments(m_upstream));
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
    if (m_done)
        return; // once ready, what anvil logs is not kept
    m_output += more;
    if (m_output.size() > 64 * 1024)
        m_output = m_output.right(32 * 1024);
    static const QRegularExpression listening(QStringLiteral("Listening on (127\\.0\\.0\\.1:\\d+)"));
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(m_output));
    if (!m.hasMatch())
        return;
    m_url = QStringLiteral("http://") + m.captured(1);
    m_done = true;
    m_timeout.stop();
    m_output.clear();
    emit ready();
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
}
