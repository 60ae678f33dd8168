/*
 * Serves typed preferences from one QSettings object that is created on first use. Most setters
 * pass through setValue(), which stores the value and then emits changed(), with a further signal
 * for two keys. Clearing the proxy check or an explorer address removes its key and emits
 * changed() directly. Getters read the store at each call and fill in the default themselves, so a
 * default applies without being stored.
 */
#include "utils/preferences.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {
constexpr char kTaskMaxNumKey[] = "taskMaxNum";
constexpr char kWalletProxyKey[] = "walletProxy";
constexpr char kProxyCheckUrlKey[] = "proxyCheckUrl";
}

SharedPreferencesManager& SharedPreferencesManager::sharedInstance()
{
    // The object is not deleted, so code running late in shutdown can still use it. The QSettings
    // destructor does not run for it either: a value set just before the process ends needs the
    // event loop or sync() to reach the disk.
    static SharedPreferencesManager* m = new SharedPreferencesManager;
    return *m;
}

void SharedPreferencesManager::initSharedPreferences()
{
    // A store that is already open stays, including one chosen earlier with useFile().
    if (!m_prefs)
        m_prefs = std::make_unique<QSettings>(QStringLiteral("QOR"), QStringLiteral("QOR"));
}

void SharedPreferencesManager::useFile(const QString& path)
{
    // The assignment destroys the earlier QSettings, so a reference taken from prefs() before this
    // call must not be used afterwards. No signal tells listeners that the values may differ.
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
    // The value is in the store before a signal goes out, so a slot that reads it back gets the
    // new one. The signals are sent even when the value equals the old one.
    emit changed(key);
    // The typed signals carry the value as a getter reads it: the text "abc" under taskMaxNum is
    // announced as 10, the default.
    if (key == QLatin1String(kTaskMaxNumKey))
        emit taskMaxNumChanged(taskMaxNumOrDefault());
    if (key == QLatin1String(kWalletProxyKey))
        emit walletProxyChanged(walletProxyEnabled());
}

bool SharedPreferencesManager::sync()
{
    prefs().sync();
    return prefs().status() == QSettings::NoError;
}

std::optional<int> SharedPreferencesManager::taskMaxNum() const
{
    // An ini file hands numbers back as text: "25" converts to 25, while a missing key or a text
    // such as "many" gives no value.
    const QVariant v = prefs().value(QLatin1String(kTaskMaxNumKey));
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!v.isValid() || !ok)
        return std::nullopt;
    return n;
}

void SharedPreferencesManager::setTaskMaxNum(int value) { setValue(QLatin1String(kTaskMaxNumKey), value); }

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

void SharedPreferencesManager::setWorkerHostEnabled(bool on) { setValue(QStringLiteral("workerHost"), on); }

bool SharedPreferencesManager::walletProxyEnabled() const
{
    return prefs().value(QLatin1String(kWalletProxyKey), false).toBool();
}

void SharedPreferencesManager::setWalletProxyEnabled(bool on) { setValue(QLatin1String(kWalletProxyKey), on); }

QString SharedPreferencesManager::defaultProxyCheckUrl() { return QStringLiteral("https://api.ipify.org?format=json"); }

QString SharedPreferencesManager::proxyCheckUrl() const
{
    const QString stored = prefs().value(QLatin1String(kProxyCheckUrlKey)).toString().trimmed();
    return stored.isEmpty() ? defaultProxyCheckUrl() : stored;
}

bool SharedPreferencesManager::setProxyCheckUrl(const QString& url)
{
    const QString text = url.trimmed();
    // The default is represented by the absence of the key, so entering the default text removes
    // the key instead of storing a copy.
    if (text.isEmpty() || text == defaultProxyCheckUrl()) {
        prefs().remove(QLatin1String(kProxyCheckUrlKey));
        emit changed(QLatin1String(kProxyCheckUrlKey));
        return true;
    }
    // Strict parsing refuses a malformed address instead of repairing it. An ftp address fails on
    // its scheme. On false nothing is stored and no signal is sent.
    const QUrl u(text, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
        return false;
    setValue(QLatin1String(kProxyCheckUrlKey), text);
    return true;
}

QString SharedPreferencesManager::anvilPath() const
{
    return prefs().value(QStringLiteral("anvilPath")).toString().trimmed();
}

void SharedPreferencesManager::setAnvilPath(const QString& path)
{
    setValue(QStringLiteral("anvilPath"), path.trimmed());
}

QMap<QString, QString> SharedPreferencesManager::endpoints() const
{
    QMap<QString, QString> out;
    QSettings& s = prefs();
    s.beginGroup(QStringLiteral("endpoints"));
    // Within the group the keys come without their "endpoints/" prefix. The group is state of the
    // shared store, so endGroup() has to be reached or later keys would be looked up below it.
    for (const QString& k : s.allKeys())
        out.insert(k, s.value(k).toString());
    s.endGroup();
    return out;
}

// ---- block explorers -------------------------------------------------------------------------------

QString SharedPreferencesManager::defaultExplorerUrl(const QString& chain)
{
    static const QMap<QString, QString> builtIn{
        {QStringLiteral("ETH"), QStringLiteral("https://etherscan.io")},
        {QStringLiteral("ARB"), QStringLiteral("https://arbiscan.io")},
        {QStringLiteral("OP"), QStringLiteral("https://optimistic.etherscan.io")},
        {QStringLiteral("Polygon"), QStringLiteral("https://polygonscan.com")},
        {QStringLiteral("BSC"), QStringLiteral("https://bscscan.com")},
        {QStringLiteral("zkSync"), QStringLiteral("https://explorer.zksync.io")},
    };
    return builtIn.value(chain);
}

bool SharedPreferencesManager::isExplorerUrl(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // A query or fragment would swallow the "/tx/" path that explorerTxUrl() appends.
    return u.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        && !u.host().isEmpty() && !u.hasQuery() && !u.hasFragment() && u.userInfo().isEmpty();
}

QString SharedPreferencesManager::explorerUrl(const QString& chain) const
{
    const QString fallback = defaultExplorerUrl(chain);
    if (fallback.isEmpty())
        return {};
    const QString stored = prefs().value(QStringLiteral("explorers/") + chain).toString().trimmed();
    // The stored text is checked again on reading, because setValue() or an edit of the file can
    // put anything there.
    return isExplorerUrl(stored) ? stored : fallback;
}

bool SharedPreferencesManager::setExplorerUrl(const QString& chain, const QString& url)
{
    if (defaultExplorerUrl(chain).isEmpty())
        return false;
    const QString key = QStringLiteral("explorers/") + chain;
    const QString text = url.trimmed();
    if (text.isEmpty() || text == defaultExplorerUrl(chain)) {
        prefs().remove(key);
        emit changed(key);
        return true;
    }
    if (!isExplorerUrl(text))
        return false;
    setValue(key, text);
    return true;
}

QUrl SharedPreferencesManager::explorerTxUrl(const QString& chain, const QString& hash) const
{
    static const QRegularExpression txHash(QStringLiteral("^0x[0-9a-fA-F]{1,64}$"));
    QString base = explorerUrl(chain);
    if (base.isEmpty() || !txHash.match(hash).hasMatch())
        return {};
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/tx/") + hash);
}
