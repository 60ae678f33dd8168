#include "utils/notices.h"

#include <cstdio>

Notices& Notices::instance()
{
    static Notices* n = new Notices;
    return *n;
}

void Notices::toast(const QString& text) { emit toastRequested(text); }

void Notices::unhandled(const QString& text) { console(QStringLiteral("runApp: ") + text); }

void Notices::console(const QString& text)
{
    const QByteArray line = text.toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    emit instance().consoleWritten(text);
}
