#include "utils/database.h"

#include "utils/crypto.h"
#include "utils/notices.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <sqlite3.h>

namespace {
const char* kCreateWallet =
    "CREATE TABLE wallet (accountName TEXT PRIMARY KEY, serialNum INTEGER, address TEXT, privateKey TEXT, "
    "tw TEXT, dcToken TEXT, email TEXT, ip TEXT, toAdd TEXT)";
const char* kCreateRpc =
    "CREATE TABLE rpc (rpcName TEXT PRIMARY KEY, rpcUrl TEXT, capmonsterApi TEXT, cap2Api TEXT, "
    "anticapApi TEXT, yescapApi TEXT, okexApi TEXT, bnApi TEXT, browserName TEXT, clearCacheStatus INTEGER, "
    "closeStatus INTEGER)";
const char* kInsertWallet =
    "INSERT OR REPLACE INTO wallet (accountName, serialNum, address, privateKey, tw, dcToken, email, ip, toAdd) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
const char* kUpdateWallet =
    "UPDATE OR REPLACE wallet SET accountName = ?1, serialNum = ?2, address = ?3, privateKey = ?4, tw = ?5, "
    "dcToken = ?6, email = ?7, ip = ?8, toAdd = ?9 WHERE accountName = ?10";
const char* kDeleteWallet = "DELETE FROM wallet WHERE accountName = ?1";
const char* kSelectWallets = "SELECT * FROM wallet";
const char* kInsertRpc =
    "INSERT OR REPLACE INTO rpc (rpcName, rpcUrl, capmonsterApi, cap2Api, anticapApi, yescapApi, okexApi, bnApi, "
    "browserName, clearCacheStatus, closeStatus) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
const char* kSelectRpcs = "SELECT * FROM rpc";

const char* const kWalletSecrets[] = {"privateKey", "dcToken"};
const char* const kRpcSecrets[] = {"capmonsterApi", "cap2Api", "anticapApi", "yescapApi", "okexApi", "bnApi"};

QString sqlError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

void bindText(sqlite3_stmt* s, int i, const QString& v)
{
    const QByteArray b = v.toUtf8();
    sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}
void bindOptText(sqlite3_stmt* s, int i, const std::optional<QString>& v)
{
    if (v) bindText(s, i, *v); else sqlite3_bind_null(s, i);
}
void bindOptInt(sqlite3_stmt* s, int i, const std::optional<int>& v)
{
    if (v) sqlite3_bind_int64(s, i, *v); else sqlite3_bind_null(s, i);
}

QVariant columnValue(sqlite3_stmt* s, int i)
{
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL: return QVariant();
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(s, i));
    default:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                 sqlite3_column_bytes(s, i));
    }
}

// Resets a cached statement when it goes out of scope.
struct Reset {
    sqlite3_stmt* s;
    ~Reset() { sqlite3_reset(s); sqlite3_clear_bindings(s); }
};
}

DatabaseHelper& DatabaseHelper::instance()
{
    static DatabaseHelper* db = new DatabaseHelper(std::make_shared<KeychainSecretStore>());
    return *db;
}

DatabaseHelper::DatabaseHelper(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

DatabaseHelper::~DatabaseHelper() { close(); }

QString DatabaseHelper::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("qor.db"));
}

void DatabaseHelper::setSecretStore(std::shared_ptr<SecretStore> store)
{
    m_store = std::move(store);
    m_cipher.reset();
}

void DatabaseHelper::forgetKey() { m_cipher.reset(); }

void DatabaseHelper::close()
{
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    m_statements.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

Result<void> DatabaseHelper::initDatabase() { return initDatabase(defaultPath()); }

Result<void> DatabaseHelper::initDatabase(const QString& path)
{
    close();
    m_path = path;
    QFileInfo info(path);
    m_existedAtStart = info.exists();
    if (!m_existedAtStart)
        QDir().mkpath(info.absolutePath());

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString err = db ? sqlError(db) : QStringLiteral("cannot open database");
        sqlite3_close_v2(db);
        return Result<void>::fail(QStringLiteral("cannot open %1: %2").arg(path, err));
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, 5000);

    // Read the schema version first: a file that is not a database fails here, before anything is written.
    int version = 0;
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK
            || sqlite3_step(s) != SQLITE_ROW) {
            const QString err = sqlError(m_db);
            sqlite3_finalize(s);
            close();
            return Result<void>::fail(QStringLiteral("cannot open %1: %2").arg(path, err));
        }
        version = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    // This file holds keys: write-ahead log with full syncs.
    if (auto r = exec("PRAGMA journal_mode=WAL"); !r) { close(); return r; }
    if (auto r = exec("PRAGMA synchronous=FULL"); !r) { close(); return r; }

    if (version == 0) {
        if (auto r = exec("BEGIN IMMEDIATE"); !r) { close(); return r; }
        Result<void> r = exec(kCreateWallet);
        if (r) r = exec(kCreateRpc);
        if (r) r = exec("PRAGMA user_version = 1");
        if (r) r = exec("COMMIT");
        if (!r) {
            exec("ROLLBACK").isOk();
            close();
            return Result<void>::fail(QStringLiteral("cannot create the tables of %1: %2").arg(path, r.error()));
        }
    }
    return Result<void>::ok();
}

Result<void> DatabaseHelper::exec(const char* sql)
{
    if (!m_db)
        return Result<void>::fail(QStringLiteral("database is not open"));
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const QString text = err ? QString::fromUtf8(err) : sqlError(m_db);
        sqlite3_free(err);
        return Result<void>::fail(text);
    }
    return Result<void>::ok();
}

Result<sqlite3_stmt*> DatabaseHelper::prepare(const char* sql)
{
    using R = Result<sqlite3_stmt*>;
    if (!m_db)
        return R::fail(QStringLiteral("database is not open"));
    for (auto& [key, stmt] : m_statements)
        if (key == sql)
            return R::ok(stmt);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        return R::fail(sqlError(m_db));
    m_statements.emplace_back(sql, s);
    return R::ok(s);
}

Result<void> DatabaseHelper::beginTransaction() { return exec("BEGIN IMMEDIATE"); }
Result<void> DatabaseHelper::commitTransaction() { return exec("COMMIT"); }
void DatabaseHelper::rollbackTransaction()
{
    if (m_db && !sqlite3_get_autocommit(m_db))
        exec("ROLLBACK").isOk();
}

// ---- secrets

Result<crypto::Aes256Gcm*> DatabaseHelper::cipher(bool createIfMissing)
{
    using R = Result<crypto::Aes256Gcm*>;
    if (m_cipher)
        return R::ok(m_cipher.get());
    if (!m_store)
        return R::fail(QStringLiteral("no secret store available"));
    auto key = m_store->read(QString::fromLatin1(kKeyName));
    if (!key)
        return R::fail(key.error());
    if (!key.value()) {
        if (!createIfMissing)
            return R::fail(QStringLiteral("the database key is missing from the secret store"));
        auto fresh = crypto::randomBytes(crypto::kKeySize);
        if (!fresh)
            return R::fail(fresh.error());
        if (auto w = m_store->write(QString::fromLatin1(kKeyName), fresh.value()); !w)
            return R::fail(w.error());
        m_cipher = std::make_unique<crypto::Aes256Gcm>(fresh.value());
        return R::ok(m_cipher.get());
    }
    if (key.value()->size() != crypto::kKeySize)
        return R::fail(QStringLiteral("the database key in the secret store is damaged"));
    m_cipher = std::make_unique<crypto::Aes256Gcm>(*key.value());
    return R::ok(m_cipher.get());
}

Result<QString> DatabaseHelper::sealSecret(const QString& plain)
{
    // Empty stays empty; a value that is still in stored form (it could not be decrypted when read)
    // is written back as it was, so a failure never replaces or empties it.
    if (plain.isEmpty() || crypto::isEncrypted(plain))
        return Result<QString>::ok(plain);
    auto c = cipher(true);
    if (!c)
        return Result<QString>::fail(c.error());
    return c.value()->encrypt(plain);
}

QString DatabaseHelper::openSecret(const QString& stored, int& failures, QString& lastError)
{
    if (!crypto::isEncrypted(stored))
        return stored; // legacy plain value, taken as it is
    auto c = cipher(false);
    if (!c) {
        ++failures;
        lastError = c.error();
        return stored;
    }
    auto plain = c.value()->decrypt(stored);
    if (!plain) {
        ++failures;
        lastError = plain.error();
        return stored;
    }
    return plain.value();
}

void DatabaseHelper::reportUnreadable(int failures, const QString& lastError)
{
    if (failures == 0)
        return;
    Notices::console(QStringLiteral("database: %1 encrypted value(s) could not be decrypted: %2")
                         .arg(failures).arg(lastError));
    showToast(QStringLiteral("有%1项加密数据无法解密（系统密钥库不可用、密钥丢失或数据损坏），原数据保持不变")
                  .arg(failures));
}

void DatabaseHelper::reportUnwritable(const QString& error)
{
    Notices::console(QStringLiteral("database: secret not saved, encryption unavailable: ") + error);
    showToast(QStringLiteral("无法加密保存密钥数据（系统密钥库不可用），未写入：") + error);
}

// ---- reads

// Every row of a whole-table query, in the order of the result, with the secret columns decrypted.
template <typename Record, std::size_t N>
Result<QList<Record>> DatabaseHelper::readAll(const char* sql, const char* const (&secretColumns)[N])
{
    using R = Result<QList<Record>>;
    auto st = prepare(sql);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    QList<Record> out;
    int failures = 0;
    QString lastError;
    const int columns = sqlite3_column_count(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        QVariantMap row;
        for (int i = 0; i < columns; ++i)
            row.insert(QString::fromUtf8(sqlite3_column_name(s, i)), columnValue(s, i));
        for (const char* col : secretColumns) {
            const QString key = QLatin1String(col);
            const QVariant v = row.value(key);
            if (!v.isNull())
                row.insert(key, openSecret(v.toString(), failures, lastError));
        }
        out.append(Record::fromMap(row));
    }
    if (rc != SQLITE_DONE)
        return R::fail(sqlError(m_db));
    reportUnreadable(failures, lastError);
    return R::ok(out);
}

// ---- wallets

Result<QList<Wallet>> DatabaseHelper::getWallets() { return readAll<Wallet>(kSelectWallets, kWalletSecrets); }

namespace {
bool bindWallet(sqlite3_stmt* s, const Wallet& w, const QString& key, const QString& dc)
{
    bindText(s, 1, w.accountName);
    sqlite3_bind_int64(s, 2, w.serialNum);
    bindText(s, 3, w.address);
    bindText(s, 4, key);
    bindText(s, 5, w.tw);
    bindText(s, 6, dc);
    bindText(s, 7, w.email);
    bindText(s, 8, w.ip);
    bindText(s, 9, w.toAdd);
    return true;
}
}

Result<qint64> DatabaseHelper::addWallet(const Wallet& w)
{
    using R = Result<qint64>;
    auto key = sealSecret(w.privateKey);
    auto dc = key ? sealSecret(w.dcToken) : Result<QString>::fail(key.error());
    if (!key || !dc) {
        reportUnwritable(dc.error());
        return R::fail(dc.error());
    }
    auto st = prepare(kInsertWallet);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindWallet(s, w, key.value(), dc.value());
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(sqlError(m_db));
    return R::ok(sqlite3_last_insert_rowid(m_db));
}

Result<int> DatabaseHelper::updateWallet(const Wallet& w)
{
    using R = Result<int>;
    auto key = sealSecret(w.privateKey);
    auto dc = key ? sealSecret(w.dcToken) : Result<QString>::fail(key.error());
    if (!key || !dc) {
        reportUnwritable(dc.error());
        return R::fail(dc.error());
    }
    auto st = prepare(kUpdateWallet);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindWallet(s, w, key.value(), dc.value());
    bindText(s, 10, w.accountName);
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(sqlError(m_db));
    return R::ok(sqlite3_changes(m_db));
}

Result<int> DatabaseHelper::deleteWallet(const QString& accountName)
{
    using R = Result<int>;
    auto st = prepare(kDeleteWallet);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindText(s, 1, accountName);
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(sqlError(m_db));
    return R::ok(sqlite3_changes(m_db));
}

// ---- settings records

Result<QList<RPC>> DatabaseHelper::getRPCs() { return readAll<RPC>(kSelectRpcs, kRpcSecrets); }

Result<qint64> DatabaseHelper::addRPC(const RPC& rpc)
{
    using R = Result<qint64>;
    std::optional<QString> sealed[6];
    const std::optional<QString>* plain[6] = {&rpc.capmonsterApi, &rpc.cap2Api, &rpc.anticapApi,
                                              &rpc.yescapApi,     &rpc.okexApi, &rpc.bnApi};
    for (int i = 0; i < 6; ++i) {
        if (!*plain[i])
            continue;
        auto r = sealSecret(**plain[i]);
        if (!r) {
            reportUnwritable(r.error());
            return R::fail(r.error());
        }
        sealed[i] = r.value();
    }
    auto st = prepare(kInsertRpc);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindText(s, 1, rpc.rpcName);
    bindText(s, 2, rpc.rpcUrl);
    for (int i = 0; i < 6; ++i)
        bindOptText(s, 3 + i, sealed[i]);
    bindOptText(s, 9, rpc.browserName);
    bindOptInt(s, 10, rpc.clearCacheStatus);
    bindOptInt(s, 11, rpc.closeStatus);
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(sqlError(m_db));
    return R::ok(sqlite3_last_insert_rowid(m_db));
}
