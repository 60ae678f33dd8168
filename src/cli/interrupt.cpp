/*
 * Turns signals into calls on the event loop: the handler writes the signal's number as one byte
 * into a socket pair, and a notifier reads it and calls the reaction last given to install().
 */
#include "cli/interrupt.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace cli::interrupt {

namespace {
int g_fds[2] = {-1, -1};
std::function<void(int)> g_react;

void onSignal(int sig)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1); // async-signal-safe
    errno = saved;
}
} // namespace

void install(std::function<void(int)> react)
{
    // Replaced on every call, even when the sockets and handlers exist already; an empty function
    // makes later signals do nothing.
    g_react = std::move(react);
    if (g_fds[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        ssize_t n;
        while ((n = ::read(g_fds[1], buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (g_react)
                    g_react(int(buf[i]));
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

} // namespace cli::interrupt
