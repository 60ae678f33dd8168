#pragma once
// A test's local services run as a Python child process on 127.0.0.1 that speaks one JSON object per
// line: its first line says what it started (info), then each command written gets one answer.
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace testsupport {

class JsonLineService {
public:
    // Starts tests/support/<script> and waits up to startMs for its first line; false when none came.
    bool start(const QString& script, int startMs)
    {
        m_proc.setProgram(testenv::python());
        m_proc.setArguments({testenv::sourceDir() + QStringLiteral("/tests/support/") + script});
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(10000))
            return false;
        info = readLine(startMs);
        return !info.isEmpty();
    }

    // Closing its input ends the services; a child that does not end is killed.
    ~JsonLineService()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.closeWriteChannel();
            if (!m_proc.waitForFinished(15000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }

    QJsonObject command(const QJsonObject& c)
    {
        m_proc.write(QJsonDocument(c).toJson(QJsonDocument::Compact) + '\n');
        return readLine(60000);
    }
    QJsonObject command(const QString& name, QJsonObject args = {})
    {
        args.insert(QStringLiteral("cmd"), name);
        return command(args);
    }
    QString errorText() { return QString::fromUtf8(m_proc.readAllStandardError()); }

    QJsonObject info; // the first line

private:
    QJsonObject readLine(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine()) {
            if (m_proc.state() == QProcess::NotRunning || t.elapsed() > timeoutMs)
                return {};
            m_proc.waitForReadyRead(200);
        }
        return QJsonDocument::fromJson(m_proc.readLine()).object();
    }
    QProcess m_proc;
};

} // namespace testsupport
