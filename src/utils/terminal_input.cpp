#include "utils/terminal_input.h"

#include "utils/exit_cleanup.h"

#include <cerrno>
#include <unistd.h>
#if defined(Q_OS_UNIX)
#include <csignal>
#include <pthread.h>
#include <termios.h>
#endif

namespace terminalinput {

#if defined(Q_OS_UNIX)
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// The prompt being answered with the echo off: what the handler puts back. Written only while none of
// the handlers is installed.
struct Quiet {
    int fd = -1;
    int promptFd = -1;
    termios saved{};
    struct sigaction previous[kSignalCount];
    bool caught[kSignalCount] = {};
};
Quiet g_quiet;

void restoreDispositions()
{
    for (int i = 0; i < kSignalCount; ++i)
        if (g_quiet.caught[i])
            ::sigaction(kSignals[i], &g_quiet.previous[i], nullptr);
}

// Only async-signal-safe calls: the terminal's settings back, the files that must not outlive the
// process removed, the line ended on screen, the earlier
// dispositions back, then the signal again with its default action, which ends the process.
void onSignal(int sig)
{
    ::tcsetattr(g_quiet.fd, TCSANOW, &g_quiet.saved);
    exitcleanup::removeAll(); // the process ends here: files that must not outlive it go first
    if (g_quiet.promptFd >= 0)
        (void)!::write(g_quiet.promptFd, "\n", 1);
    restoreDispositions();
    exitcleanup::endBySignal(sig);
}

void blockAll(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals)
        sigaddset(&set, sig);
    ::pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Echo off with the handlers in place; false when fd is no terminal (nothing changed).
bool quieten(int fd, int promptFd)
{
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0)
        return false;
    g_quiet.fd = fd;
    g_quiet.promptFd = promptFd;
    g_quiet.saved = saved;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = 0; // no SA_RESTART: nothing is left waiting in read()
    for (int i = 0; i < kSignalCount; ++i) {
        g_quiet.caught[i] = false;
        if (::sigaction(kSignals[i], nullptr, &g_quiet.previous[i]) != 0)
            continue;
        if (!(g_quiet.previous[i].sa_flags & SA_SIGINFO) && g_quiet.previous[i].sa_handler == SIG_IGN)
            continue; // an ignored signal (nohup) stays ignored
        g_quiet.caught[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    return true;
}

void restore()
{
    // A signal that comes now waits until the settings are back, then meets its earlier disposition.
    blockAll(true);
    ::tcsetattr(g_quiet.fd, TCSAFLUSH, &g_quiet.saved);
    restoreDispositions();
    for (bool& c : g_quiet.caught)
        c = false;
    blockAll(false);
}

} // namespace
#endif

std::optional<QByteArray> readLine(int fd, const QByteArray& prompt, int promptFd, Echo echo)
{
    if (promptFd >= 0 && !prompt.isEmpty())
        (void)!::write(promptFd, prompt.constData(), size_t(prompt.size()));
    bool quiet = false;
#if defined(Q_OS_UNIX)
    if (echo == Echo::off)
        quiet = quieten(fd, promptFd);
#endif
    QByteArray line;
    line.reserve(kMaxLine); // one buffer: no copies of a secret left behind by growing
    bool newline = false;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n') {
            newline = true;
            break;
        }
        if (line.size() < kMaxLine)
            line.append(c);
    }
#if defined(Q_OS_UNIX)
    if (quiet) {
        restore();
        if (!newline && promptFd >= 0) // the Enter that would have ended the line on screen never came
            (void)!::write(promptFd, "\n", 1);
    }
#endif
    const bool ended = !newline && line.isEmpty();
    if (line.endsWith('\r'))
        line.chop(1);
    if (ended)
        return std::nullopt;
    return line;
}

} // namespace terminalinput
