// qor-cli's secret prompts on a real terminal (a pseudo-terminal): while a secret is typed the echo is off
// and nothing typed shows; Ctrl-C (or SIGTERM, SIGHUP) at the prompt ends the program by that signal with
// the terminal's settings put back, so the user's shell does not go on without echo.
#include "cli_process.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace clitest;

namespace {

// qor-cli started on a fresh pseudo-terminal as its controlling terminal and its standard input, output
// and error. The test keeps a descriptor of the terminal's own side, so its settings can still be read
// after the program has ended.
class TerminalRun {
public:
    ~TerminalRun()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_master, m_slave})
            if (fd >= 0)
                ::close(fd);
    }

    bool start(const QStringList& args, const QProcessEnvironment& env, QString* why)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            *why = QStringLiteral("no pseudo-terminal: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const QByteArray slaveName = ::ptsname(m_master);
        m_slave = ::open(slaveName.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0) {
            *why = QStringLiteral("cannot open ") + QString::fromLocal8Bit(slaveName);
            return false;
        }
        // Everything the child needs is made before fork: after it only async-signal-safe calls.
        QList<QByteArray> argStore{QByteArrayLiteral(QOR_CLI_PATH)};
        for (const QString& a : args)
            argStore << a.toUtf8();
        QList<QByteArray> envStore;
        for (const QString& e : env.toStringList())
            envStore << e.toUtf8();
        std::vector<char*> argv, envp;
        for (QByteArray& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        m_pid = ::fork();
        if (m_pid < 0) {
            *why = QStringLiteral("fork failed");
            return false;
        }
        if (m_pid == 0) {
            ::setsid();
            ::ioctl(m_slave, TIOCSCTTY, 0);
            ::dup2(m_slave, 0);
            ::dup2(m_slave, 1);
            ::dup2(m_slave, 2);
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return true;
    }

    // Reads what the program wrote until text appears (true) or ms pass.
    bool waitFor(const QByteArray& text, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!output.contains(text)) {
            if (t.elapsed() > ms || m_ended)
                return false;
            drain(100);
        }
        return true;
    }
    void drain(int ms)
    {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                output.append(buf, n);
        }
    }
    void type(const QByteArray& bytes) { (void)!::write(m_master, bytes.constData(), size_t(bytes.size())); }
    void signal(int sig) { ::kill(m_pid, sig); }

    // Waits for the program's end; its wait status, or -1 when it did not end in ms.
    int wait(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                drain(50);
                return status;
            }
            drain(50);
        }
        return -1;
    }

    // The terminal's echo flag now (the child's settings are the terminal's: they outlive the child).
    bool echo() const
    {
        termios t{};
        return ::tcgetattr(m_slave, &t) == 0 && (t.c_lflag & ECHO);
    }
    bool waitForEchoOff(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (echo() && t.elapsed() < ms)
            QTest::qWait(20);
        return !echo();
    }

    QByteArray output;

private:
    int m_master = -1, m_slave = -1;
    pid_t m_pid = -1;
    bool m_ended = false;
};

QString describe(int status)
{
    if (status == -1)
        return QStringLiteral("did not end");
    if (WIFSIGNALED(status))
        return QStringLiteral("ended by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("exited with %1").arg(WEXITSTATUS(status));
}

} // namespace

class TestCliTerminal : public QObject {
    Q_OBJECT
    Cli m_cli;

    // The run journal's lock files in the data directory.
    static QStringList journalLocks()
    {
        return QDir(QDir::homePath() + QStringLiteral("/.local/share/qor"))
            .entryList({QStringLiteral("journal.db.*.lock")}, QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        // A database whose key is in a key file (there is no keyring here), with a secret in it: opening it
        // later needs the key file's passphrase.
        const Outcome o = m_cli.run({QStringLiteral("credentials"), QStringLiteral("set"), QStringLiteral("binance")},
                                    "first-key;first-secret\n");
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QVERIFY(QFile::exists(QDir::homePath() + QStringLiteral("/.local/share/qor/qor-database-key.keyfile")));
    }

    // A signal at a prompt while echo is off: the program ends by that signal, the terminal has its echo
    // back, and the next output starts on a line of its own.
    void signalAtAPromptRestoresTheTerminal_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("passphraseFile"); // false: the key file's passphrase is asked on the terminal
        QTest::addColumn<QByteArray>("prompt");
        QTest::addColumn<int>("signal"); // 0: Ctrl-C typed at the terminal
        const QByteArray keyPrompt = QStringLiteral("密钥文件口令: ").toUtf8();
        QTest::newRow("Ctrl-C at the key file's passphrase")
            << QStringList{"rpc", "list"} << false << keyPrompt << 0;
        QTest::newRow("SIGTERM at the key file's passphrase")
            << QStringList{"rpc", "list"} << false << keyPrompt << int(SIGTERM);
        QTest::newRow("Ctrl-C at the exchange credentials")
            << QStringList{"credentials", "set", "okx"} << true << QByteArray("OKX APIkey;passphrase;secretkey: ") << 0;
        QTest::newRow("SIGHUP at the exchange credentials")
            << QStringList{"credentials", "set", "okx"} << true << QByteArray("OKX APIkey;passphrase;secretkey: ")
            << int(SIGHUP);
        QTest::newRow("Ctrl-C at the bot token")
            << QStringList{"report", "set"} << true << QByteArray("Telegram Bot Token (empty: none): ") << 0;
    }
    void signalAtAPromptRestoresTheTerminal()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, passphraseFile);
        QFETCH(QByteArray, prompt);
        QFETCH(int, signal);
        QProcessEnvironment env = m_cli.env();
        if (!passphraseFile)
            env.remove(QStringLiteral("QOR_PASSPHRASE_FILE"));
        TerminalRun run;
        QString why;
        QVERIFY2(run.start(args, env, &why), qPrintable(why));
        QVERIFY(run.echo());
        QVERIFY2(run.waitFor(prompt, 60000), run.output.constData());
        QVERIFY2(run.waitForEchoOff(10000), "the prompt left the echo on");
        const qsizetype promptEnd = run.output.indexOf(prompt) + prompt.size();
        run.type("half-typed secret");
        QTest::qWait(200);
        if (signal == 0)
            run.type("\x03");
        else
            run.signal(signal);
        const int status = run.wait(20000);
        const int expected = signal == 0 ? SIGINT : signal;
        QVERIFY2((WIFSIGNALED(status) && WTERMSIG(status) == expected)
                     || (expected == SIGINT && WIFEXITED(status) && WEXITSTATUS(status) == 130),
                 qPrintable(describe(status)));
        QVERIFY2(run.echo(), "the terminal was left without echo");
        const QByteArray after = run.output.mid(promptEnd);
        QVERIFY2(after.contains('\n'), after.constData());
        QVERIFY2(!run.output.contains("half-typed secret"), run.output.constData());
        QCOMPARE(journalLocks(), QStringList()); // the program's lock files went with it
    }

    // kill -9 at the prompt leaves the journal's lock file behind (nothing runs at that death); the next
    // start of the program removes it.
    void aLockLeftByKill9IsRemovedAtTheNextStart()
    {
        QProcessEnvironment env = m_cli.env();
        env.remove(QStringLiteral("QOR_PASSPHRASE_FILE"));
        {
            TerminalRun run;
            QString why;
            QVERIFY2(run.start({QStringLiteral("rpc"), QStringLiteral("list")}, env, &why), qPrintable(why));
            QVERIFY2(run.waitFor(QStringLiteral("密钥文件口令: ").toUtf8(), 60000), run.output.constData());
            run.signal(SIGKILL);
            const int status = run.wait(20000);
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(describe(status)));
        }
        const Outcome o = m_cli.run({QStringLiteral("rpc"), QStringLiteral("list")});
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QCOMPARE(journalLocks(), QStringList());
    }

    // Typed at the terminal, the secret is taken and never shown; the echo is back afterwards.
    void aSecretTypedAtTheTerminalIsTakenWithoutEcho()
    {
        QProcessEnvironment env = m_cli.env();
        TerminalRun run;
        QString why;
        QVERIFY2(run.start({QStringLiteral("credentials"), QStringLiteral("set"), QStringLiteral("okx")}, env, &why),
                 qPrintable(why));
        QVERIFY2(run.waitFor("OKX APIkey;passphrase;secretkey: ", 60000), run.output.constData());
        QVERIFY2(run.waitForEchoOff(10000), "the prompt left the echo on");
        run.type("typed-key;typed-pass;typed-secret\n");
        const int status = run.wait(60000);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(describe(status) + QString::fromUtf8(run.output)));
        QVERIFY(run.echo());
        QVERIFY2(run.output.contains("okx credentials saved"), run.output.constData());
        QVERIFY2(!run.output.contains("typed-secret") && !run.output.contains("typed-key"), run.output.constData());
        const Outcome list = m_cli.run({QStringLiteral("credentials"), QStringLiteral("list")});
        QVERIFY2(list.out.contains(QStringLiteral("okx\tset")), qPrintable(list.out));
    }

    // The report's targets asked in turn: the token and the webhook without echo, the chat id with it.
    void reportTargetsAskedInTurn()
    {
        const QByteArray token = "7012345678:AAH-typed_Token_x", hook = "http://127.0.0.1:9/hook/typed-hook-secret";
        TerminalRun run;
        QString why;
        QVERIFY2(run.start({QStringLiteral("report"), QStringLiteral("set")}, m_cli.env(), &why), qPrintable(why));
        QVERIFY2(run.waitFor("Telegram Bot Token (empty: none): ", 60000), run.output.constData());
        QVERIFY2(run.waitForEchoOff(10000), "the token's prompt left the echo on");
        run.type(token + "\n");
        QVERIFY2(run.waitFor("Telegram Chat ID (empty: none): ", 10000), run.output.constData());
        QTRY_VERIFY_WITH_TIMEOUT(run.echo(), 10000); // the chat id is no secret
        run.type("-100777\n");
        QVERIFY2(run.waitFor("Webhook URL (empty: none): ", 10000), run.output.constData());
        QVERIFY2(run.waitForEchoOff(10000), "the webhook's prompt left the echo on");
        run.type(hook + "\n");
        const int status = run.wait(60000);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(describe(status) + QString::fromUtf8(run.output)));
        QVERIFY(run.echo());
        QVERIFY2(run.output.contains("-100777") && !run.output.contains("typed_Token") && !run.output.contains("typed-hook"),
                 run.output.constData());
        const Outcome show = m_cli.run({QStringLiteral("report"), QStringLiteral("show")});
        QCOMPARE(show.out, QStringLiteral("telegramToken\tset\ntelegramChatId\t-100777\nwebhookUrl\tset (http://127.0.0.1:9)\n"));
    }
};

QTEST_GUILESS_MAIN(TestCliTerminal)
#include "tst_cli_terminal.moc"
