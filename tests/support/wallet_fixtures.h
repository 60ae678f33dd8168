#pragma once
// Helpers of the wallet and settings tests: wallet CSV files, a database and preferences of their own,
// and a recorder of toasts.
#include "utils/database.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QStringList>

namespace walletfx {

inline QString address(int i) { return QStringLiteral("0x") + QString::number(i, 16).rightJustified(40, QLatin1Char('0')); }

inline QByteArray csvHeader() { return "serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd"; }

// One CSV row of wallet i: serial i, name "w<i>", address(i), key "key<i>".
inline QByteArray csvRow(int i, const QString& name = QString(), const QString& addr = QString())
{
    const QString n = name.isEmpty() ? QStringLiteral("w%1").arg(i) : name;
    const QString a = addr.isEmpty() ? address(i) : addr;
    return QStringLiteral("%1,%2,%3,key%1,tw%1,dc%1,m%1@x.io,10.0.0.%1,%4").arg(i).arg(n, a, address(i + 100000)).toUtf8();
}

// A header and n wallets (first..first+n-1), rows ending with eol (also after the last row).
inline QByteArray csvFile(int n, int first = 1, const char* eol = "\r\n")
{
    QByteArray out = csvHeader() + eol;
    for (int i = first; i < first + n; ++i)
        out += csvRow(i) + eol;
    return out;
}

inline QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

// The shared database at dir/qor.db (reopened; existedAtStart tells whether the file was there).
inline Result<void> openDatabase(const QString& dir)
{
    DatabaseHelper::instance().close();
    QDir().mkpath(dir);
    return DatabaseHelper::instance().initDatabase(dir + QStringLiteral("/qor.db"));
}

// Preferences in dir/prefs.ini; the chain-status endpoint points at a closed local port unless given.
inline void usePrefs(const QString& dir, const QString& statusUrl = QStringLiteral("http://127.0.0.1:9"))
{
    QDir().mkpath(dir);
    QFile::remove(dir + QStringLiteral("/prefs.ini"));
    SharedPreferencesManager::sharedInstance().useFile(dir + QStringLiteral("/prefs.ini"));
    SharedPreferencesManager::sharedInstance().setEndpoint(QStringLiteral("status"), statusUrl);
}

// Records every toast asked for.
class ToastRecorder : public QObject {
public:
    ToastRecorder()
    {
        connect(&Notices::instance(), &Notices::toastRequested, this, [this](const QString& t) { texts.append(t); });
    }
    QStringList texts;
    QString last() const { return texts.isEmpty() ? QString() : texts.last(); }
};

} // namespace walletfx
