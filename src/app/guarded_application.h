#pragma once
// The application object: errors that no code catches, in any event handler or asynchronous work,
// end on the console as "runApp: " + the error text, and the program goes on.
#include "utils/notices.h"

#include <QApplication>
#include <exception>

class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Notices::unhandled(QString::fromUtf8(e.what()));
        } catch (...) {
            Notices::unhandled(QStringLiteral("unknown error"));
        }
        return false;
    }
};
