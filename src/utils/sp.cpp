/*
 * Keeps the program's settings in one process-wide object over a QSettings store. Reads and writes
 * both reach the store through prefs(), which opens the default one on first need, while useFile()
 * swaps in an INI file. Writes pass through setValue(), so each of them emits changed() with the
 * full key.
 */
#include "utils/sp.h"

#include <QCoreApplication>

SharedPreferencesManager& SharedPreferencesManager::sharedInstance()
{
    static SharedPreferencesManager* m = new SharedPreferencesManager;
    return *m;
}

void SharedPreferencesManager::initSharedPreferences()
{
    // A store that is already open stays, so a call after useFile() keeps the chosen file.
    if (!m_prefs)
        m_prefs = std::make_unique<QSettings>(QStringLiteral("QOR"), QStringLiteral("QOR"));
}

void SharedPreferencesManager::useFile(const QString& path)
{
    m_prefs = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QSettings& SharedPreferencesManager::prefs() const
{
    // Reading before start-up loaded the store is a programming error; load it rather than crash.
    if (!m_prefs)
        const_cast<SharedPreferencesManager*>(this)->initSharedPreferences();
    return *m_prefs;
}

QVariant SharedPreferencesManager::value(const QString& key) const { return prefs().value(key); }

void SharedPreferencesManager::setValue(const QString& key, const QVariant& value)
{
    prefs().setValue(key, value); // in memory at once; QSettings writes to disk in the background
    emit changed(key);
}

std::optional<int> SharedPreferencesManager::taskMaxNum() const
{
    const QVariant v = prefs().value(QStringLiteral("taskMaxNum"));
    bool ok = false;
    const int n = v.toInt(&ok);
    // An absent entry and one that is no integer both give nullopt; a stored 0 is returned as 0.
    if (!v.isValid() || !ok)
        return std::nullopt;
    return n;
}

void SharedPreferencesManager::setTaskMaxNum(int value) { setValue(QStringLiteral("taskMaxNum"), value); }

QString SharedPreferencesManager::endpoint(const QString& name) const
{
    return prefs().value(QStringLiteral("endpoints/") + name).toString();
}

void SharedPreferencesManager::setEndpoint(const QString& name, const QString& url)
{
    setValue(QStringLiteral("endpoints/") + name, url);
}

bool SharedPreferencesManager::workerHostEnabled() const
{
    return prefs().value(QStringLiteral("workerHost"), true).toBool();
}

QMap<QString, QString> SharedPreferencesManager::endpoints() const
{
    QMap<QString, QString> out;
    QSettings& s = prefs();
    // The group is state of the shared QSettings: without the matching endGroup() later reads and
    // writes would land under "endpoints/".
    s.beginGroup(QStringLiteral("endpoints"));
    for (const QString& k : s.allKeys())
        out.insert(k, s.value(k).toString());
    s.endGroup();
    return out;
}
