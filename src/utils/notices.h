#pragma once
// The program's channel for things the user must see (toasts) and console diagnostics.
// The core only emits; the toast layer of the window listens.
#include <QObject>
#include <QString>

class Notices : public QObject {
    Q_OBJECT
public:
    static Notices& instance();

    // A short notice shown as a toast (2.3 s, centred).
    void toast(const QString& text);
    // An error nobody handles: "runApp: " + text on the console; the program goes on.
    static void unhandled(const QString& text);
    // A diagnostic line on the console.
    static void console(const QString& text);
    // Where console lines are written: standard output (the default), standard error, or nowhere
    // (consoleWritten still carries them). A front end whose standard output is its data (CSV, JSON)
    // moves them away.
    enum class ConsoleTarget { standardOutput, standardError, none };
    static void setConsoleTarget(ConsoleTarget target);

signals:
    void toastRequested(const QString& text);
    void consoleWritten(const QString& line);
};

inline void showToast(const QString& text) { Notices::instance().toast(text); }
