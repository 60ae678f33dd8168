#pragma once
// Runs the built qor-cli as a user would on a server, in this test's home, with no display and no session
// bus; every output is kept so that a test can look for secrets in it.
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSettings>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>
#include <csignal>
#include <sqlite3.h>

namespace clitest {

struct Outcome {
    int status = -1;
    QString out, err;
};

class Cli {
public:
    Cli()
    {
        m_env = QProcessEnvironment::systemEnvironment();
        // As on a server: no display and no session bus (so no keyring): the database key is kept in the
        // key file, its passphrase read from a file of the user's only.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            m_env.remove(QString::fromLatin1(v));
        m_env.insert(QStringLiteral("QOR_PYTHON"), testenv::python());
        m_env.insert(QStringLiteral("QOR_PASSPHRASE_FILE"), passphraseFile());
    }
    static QString passphraseFile() { return QDir::homePath() + QStringLiteral("/passphrase"); }
    static QString passphrase() { return QStringLiteral("correct horse battery staple 42"); }
    QProcessEnvironment& env() { return m_env; }

    // Starts qor-cli with args and stdin (closed after it is written).
    void start(QProcess& p, const QStringList& args, const QByteArray& input = {})
    {
        if (!QFileInfo::exists(passphraseFile())) { // the home is emptied when a test starts
            QFile f(passphraseFile());
            if (f.open(QIODevice::WriteOnly)) {
                f.write(passphrase().toUtf8() + "\n");
                f.close();
                f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            }
        }
        p.setProcessEnvironment(m_env);
        p.setProgram(QStringLiteral(QOR_CLI_PATH));
        p.setArguments(args);
        p.start();
        p.waitForStarted(10000);
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
    }
    // Keeps what p wrote and returns it with its exit status (-1: it did not end in time or crashed). The
    // test's event loop runs meanwhile: local fakes of the test's own answer the program.
    Outcome finish(QProcess& p, int timeoutMs = 180000)
    {
        Outcome o;
        if (p.state() != QProcess::NotRunning
            && !QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
        }
        o.out = QString::fromUtf8(p.readAllStandardOutput());
        o.err = QString::fromUtf8(p.readAllStandardError());
        if (p.exitStatus() == QProcess::NormalExit)
            o.status = p.exitCode();
        seen += o.out + o.err;
        // In the sanitizer build a report ends the program with status 1, the status of a failed job too:
        // a report fails the test whatever status it expects, and shows what was found.
        if (o.err.contains(QLatin1String("==ERROR: ")) || o.err.contains(QLatin1String(": runtime error: ")))
            QTest::qFail(qPrintable(QStringLiteral("qor-cli %1 reported a memory fault or undefined behaviour:\n%2")
                                        .arg(p.arguments().join(QLatin1Char(' ')), o.err)),
                         __FILE__, __LINE__);
        return o;
    }
    Outcome run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        start(p, args, input);
        return finish(p);
    }

    QString seen; // everything every run printed

private:
    QProcessEnvironment m_env;
};

// The rows an SQL query finds in the journal of this test's home, each column as text, read directly
// (the program may be writing it: waits up to 2 s for its lock); none when there is no journal.
inline QList<QStringList> journalRows(const QByteArray& sql)
{
    QList<QStringList> out;
    const QString path = QDir::homePath() + QStringLiteral("/.local/share/qor/journal.db");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
            out << row;
        }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// The program's outside services (explorers, exchanges, ...) at the test's local fakes, and the chain
// status at a closed local port, in the preferences of this test's home.
inline void pointServicesAt(QSettings& prefs, const QJsonObject& endpoints)
{
    for (auto it = endpoints.begin(); it != endpoints.end(); ++it)
        prefs.setValue(QStringLiteral("endpoints/") + it.key(), it.value().toString());
    prefs.setValue(QStringLiteral("endpoints/status"), QStringLiteral("http://127.0.0.1:9"));
}

} // namespace clitest
