/*
 * Keeps a fixed table of file paths and unlinks them when a handled signal ends the process.
 * Normal code fills and frees slots with add and remove; the handler runs removeAll, then
 * endBySignal. The table is static, so the handler needs no allocation or QString.
 */
#include "utils/exit_cleanup.h"

#include <QFile>
#include <atomic>
#include <cstring>
#if defined(Q_OS_UNIX)
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace exitcleanup {

namespace {
constexpr int kSlots = 8;
constexpr size_t kPathMax = 4096;
struct Slot {
    char path[kPathMax];
    std::atomic<bool> used{false};
};
Slot g_slots[kSlots];

#if defined(Q_OS_UNIX)
void onSignal(int sig)
{
    removeAll();
    endBySignal(sig);
}
#endif
} // namespace

bool add(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    // The limit leaves room for the terminating zero: at most 4095 bytes fit.
    if (p.isEmpty() || size_t(p.size()) >= kPathMax)
        return false;
    for (Slot& s : g_slots)
        if (!s.used.load()) {
            std::memcpy(s.path, p.constData(), size_t(p.size()) + 1);
            s.used.store(true); // the path is whole before a handler can see the slot in use
            return true;
        }
    return false;
}

void remove(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    // No early exit: a path added twice holds two slots, and both are freed.
    for (Slot& s : g_slots)
        if (s.used.load() && std::strcmp(s.path, p.constData()) == 0)
            s.used.store(false);
}

void removeAll()
{
#if defined(Q_OS_UNIX)
    for (Slot& s : g_slots)
        if (s.used.load())
            ::unlink(s.path);
#endif
}

void endBySignal(int sig)
{
#if defined(Q_OS_UNIX)
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The signal is normally blocked while its own handler runs, so without unblocking, raise
    // would leave it pending until the handler returned.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
#endif
}

void installSignalHandlers()
{
#if defined(Q_OS_UNIX)
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue; // ignored (nohup) or someone's own: left as it is
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
#endif
}

} // namespace exitcleanup
