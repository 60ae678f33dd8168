/*
 * Passes toasts on as a signal, and writes console lines to the chosen standard stream before
 * emitting them too.
 */
#include "utils/notices.h"

#include <cstdio>

Notices& Notices::instance()
{
    // Never deleted, so console can still emit through it while static objects are destroyed at
    // exit.
    static Notices* n = new Notices;
    return *n;
}

void Notices::toast(const QString& text) { emit toastRequested(text); }

void Notices::unhandled(const QString& text) { console(QStringLiteral("runApp: ") + text); }

namespace {
Notices::ConsoleTarget g_consoleTarget = Notices::ConsoleTarget::standardOutput;
}

void Notices::setConsoleTarget(ConsoleTarget target) { g_consoleTarget = target; }

void Notices::console(const QString& text)
{
    if (g_consoleTarget != ConsoleTarget::none) {
        FILE* out = g_consoleTarget == ConsoleTarget::standardError ? stderr : stdout;
        const QByteArray line = text.toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
    emit instance().consoleWritten(text);
}
