#pragma once
// Helpers of the transfer and withdrawal dialog tests: toasts seen, wallets in the list, typing into a
// field as a user would, and optional pictures (set QOR_SCREENSHOT_DIR to keep them).
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "utils/notices.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QWidget>

namespace transfertest {

struct Toasts {
    QStringList seen;
    QMetaObject::Connection c;
    Toasts() { c = QObject::connect(&Notices::instance(), &Notices::toastRequested, [this](const QString& t) { seen << t; }); }
    ~Toasts() { QObject::disconnect(c); }
    QString last() const { return seen.isEmpty() ? QString() : seen.last(); }
};

// Puts n wallets (serial numbers 1..n, accounts w1..wn, toAdd set) into ref's wallet list.
inline void loadWallets(ProviderContainer& ref, int n, const QString& dir)
{
    const QString path = dir + QStringLiteral("/wallets.csv");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd\r\n");
    for (int i = 1; i <= n; ++i)
        f.write(QStringLiteral("%1,w%1,0x%2,0x%3,,,,,0x%4\r\n")
                    .arg(i)
                    .arg(i, 40, 16, QLatin1Char('0'))
                    .arg(i, 64, 16, QLatin1Char('a'))
                    .arg(i + 100, 40, 16, QLatin1Char('0'))
                    .toUtf8());
    f.close();
    importWalletDataProvider(ref).importFile(path);
}

// Selects the field's text and types text, as a user replacing it.
inline void retype(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else if (text.toLatin1() != text.toUtf8()) { // not typed key by key: committed as an input method does
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(field, &commit);
    } else {
        QTest::keyClicks(field, text);
    }
}

inline void picture(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("QOR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QTest::qWait(100);
    w->grab().save(dir + QLatin1Char('/') + name);
}

} // namespace transfertest
