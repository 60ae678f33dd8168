/*
 * Keeps wallets, settings records and named settings in one SQLite file, with their secret values
 * encrypted. Opening goes from the owner lock through the version read and the integrity check to
 * the creation of tables. Writes first pass writable(), then seal their secrets, then run a
 * statement; reads decrypt on the way out. Both reach the key through cipher(), which loads it
 * from the secret store on first need and remembers the outcome. Two pieces of state protect
 * existing data: m_damage stops further row writes, and m_unreadable marks values that could not
 * be decrypted, so that saving a record writes them back unchanged.
 */
#include "utils/database.h"

#include "utils/crypto.h"
#include "utils/notices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {
// accountName is the primary key, which the OR REPLACE statements below rely on. The order of the
// columns does not matter to the readers, which take them by name.
const char* kCreateWallet =
    "CREATE TABLE wallet (accountName TEXT PRIMARY KEY, serialNum INTEGER, address TEXT, privateKey TEXT, "
    "tw TEXT, dcToken TEXT, email TEXT, ip TEXT, toAdd TEXT)";
const char* kCreateRpc =
    "CREATE TABLE rpc (rpcName TEXT PRIMARY KEY, rpcUrl TEXT, capmonsterApi TEXT, cap2Api TEXT, "
    "anticapApi TEXT, yescapApi TEXT, okexApi TEXT, bnApi TEXT, browserName TEXT, clearCacheStatus INTEGER, "
    "closeStatus INTEGER)";
// An existing row with the same account name is replaced as a whole. The placeholders ?1 to ?9
// have the same meaning as in kUpdateWallet, so that bindWallet() can fill either statement;
// change both together.
const char* kInsertWallet =
    "INSERT OR REPLACE INTO wallet (accountName, serialNum, address, privateKey, tw, dcToken, email, ip, toAdd) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// ?10 is the name the row has now and ?1 the one it gets. When another row already has the new
// name, OR REPLACE deletes that row instead of failing.
const char* kUpdateWallet =
    "UPDATE OR REPLACE wallet SET accountName = ?1, serialNum = ?2, address = ?3, privateKey = ?4, tw = ?5, "
    "dcToken = ?6, email = ?7, ip = ?8, toAdd = ?9 WHERE accountName = ?10";
const char* kDeleteWallet = "DELETE FROM wallet WHERE accountName = ?1";
const char* kSelectWallets = "SELECT * FROM wallet";
// ?3 to ?8 are the six secret columns in the order of kRpcSecrets; addRPC() binds them by counting
// up from 3.
const char* kInsertRpc =
    "INSERT OR REPLACE INTO rpc (rpcName, rpcUrl, capmonsterApi, cap2Api, anticapApi, yescapApi, okexApi, bnApi, "
    "browserName, clearCacheStatus, closeStatus) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
const char* kSelectRpcs = "SELECT * FROM rpc";

// ip: the wallet's proxy, often with its user and password
const char* const kWalletSecrets[] = {"privateKey", "dcToken", "ip"};
// The order is part of the contract with addRPC(), whose list of values and whose placeholders run
// in parallel to it.
const char* const kRpcSecrets[] = {"capmonsterApi", "cap2Api", "anticapApi", "yescapApi", "okexApi", "bnApi"};

QString sqlError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because b is gone when
// this function returns, before the statement is stepped.
void bindText(sqlite3_stmt* s, int i, const QString& v)
{
    const QByteArray b = v.toUtf8();
    sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}
// An unset value is stored as NULL and so stays distinct from an empty text.
void bindOptText(sqlite3_stmt* s, int i, const std::optional<QString>& v)
{
    if (v) bindText(s, i, *v); else sqlite3_bind_null(s, i);
}
void bindOptInt(sqlite3_stmt* s, int i, const std::optional<int>& v)
{
    if (v) sqlite3_bind_int64(s, i, *v); else sqlite3_bind_null(s, i);
}

// The column's stored type decides, not the declared one. The default branch takes text and blobs,
// with the length given explicitly instead of relying on a terminating zero.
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
    // A SELECT that was not stepped to its end would otherwise keep its read open, and old
    // bindings would stay in place for the next use. In the methods below the return value is
    // computed before this runs, so error texts and row counts are read while they are still
    // current.
    ~Reset() { sqlite3_reset(s); sqlite3_clear_bindings(s); }
};
}

// The object is allocated once and not deleted, so its destructor does not run at program exit; an
// orderly end needs a call of close().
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

// The remembered key state belongs to the previous store, so it is dropped and the next need of a
// key asks the new one.
void DatabaseHelper::setSecretStore(std::shared_ptr<SecretStore> store)
{
    m_store = std::move(store);
    forgetKey();
}

// Goes back to the state before the first read: the next cipher() call asks the store again, and
// the message about the key may be shown once more. Destroying the cipher also overwrites its key.
void DatabaseHelper::forgetKey()
{
    m_cipher.reset();
    m_keyStatus = KeyStatus::NotRead;
    m_keyProblem.clear();
    m_unreadableShown = false;
}

// initDatabase() calls this right after opening and again at its end, because the -wal and -shm
// files may appear only once the journal mode is set and something is written.
void DatabaseHelper::restrictFileModes()
{
    // Readable by the user only; SQLite gives the -wal and -shm files the mode of the database file.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const QString& f : {m_path, m_path + QStringLiteral("-wal"), m_path + QStringLiteral("-shm")})
        if (QFileInfo::exists(f) && QFile::permissions(f) != mode)
            QFile::setPermissions(f, mode);
}

// The order matters. sqlite3_close_v2 keeps a connection alive while statements are left, so they
// are finalized first; otherwise the file could still be open when the owner lock goes. Calling
// this on a closed database does nothing harmful, and the open paths do so.
void DatabaseHelper::close()
{
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    m_statements.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_owner.reset(); // after the connection: the next owner finds the file closed
}

// The names follow from the path alone, so a listed file need not exist. Before the first open
// there is no path and the list is empty.
QStringList DatabaseHelper::files() const
{
    if (m_path.isEmpty())
        return {};
    return {m_path, m_path + QStringLiteral("-wal"), m_path + QStringLiteral("-shm"),
            m_path + QStringLiteral("-journal"), m_path + QStringLiteral(".lock")};
}

namespace {
// Where a path leads, told without opening anything: the folder with its links resolved, and the name.
QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath(); // empty while the file does not exist
    if (!canonical.isEmpty())
        return canonical;
    // For a file that does not exist yet only its folder can be resolved: if /a/link leads to /b,
    // then /a/link/x.db becomes /b/x.db. When the folder is missing as well, the plain absolute
    // path is used.
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QDir(dir.isEmpty() ? info.absolutePath() : dir).filePath(info.fileName());
}

// Two existing files are compared by device and inode, which sees through links of both kinds. If
// either is missing, the resolved paths are compared as text.
bool sameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino; // hard links too
    return resolvedPath(a) == resolvedPath(b);
}
} // namespace

// The side files count as well, so a path that leads to the -wal or the .lock file is recognized
// just like the database itself.
bool DatabaseHelper::isDatabaseFile(const QString& path) const
{
    if (path.isEmpty())
        return false;
    for (const QString& f : files())
        if (sameFile(path, f))
            return true;
    return false;
}

Result<void> DatabaseHelper::initDatabase() { return openAsOwner(defaultPath()); }

Result<void> DatabaseHelper::openAsOwner(const QString& path)
{
    // Closing first gives up a lock this object may still hold, so that reopening the same file
    // does not meet its own lock.
    close();
    m_heldBy.reset();
    // The folder is made before the lock is taken, since the .lock file is listed next to the
    // database.
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto owner = std::make_unique<OwnerLock>(OwnerLock::lockPathFor(path));
    switch (owner->acquire()) {
    case OwnerLock::Outcome::Acquired:
        break;
    case OwnerLock::Outcome::HeldElsewhere:
        // The holder is remembered only for this refusal; m_heldBy was emptied above, so a later
        // successful open does not leave an old process number behind. A holder of 0 or less means
        // that it is not known, and the message then leaves it out.
        m_heldBy = owner->holder();
        return Result<void>::fail(owner->holder() > 0
                                      ? QStringLiteral("%1 is in use by process %2").arg(path).arg(owner->holder())
                                      : QStringLiteral("%1 is in use by another process").arg(path));
    case OwnerLock::Outcome::Failed:
        return Result<void>::fail(QStringLiteral("cannot lock %1: %2").arg(path, owner->error()));
    }
    // Ownership of the lock passes on only once it was acquired; on the refusals above the local
    // object is destroyed on return.
    return initDatabase(path, std::move(owner));
}

// Opens the file without an owner lock, so nothing here keeps another process from using it too.
Result<void> DatabaseHelper::initDatabase(const QString& path) { return initDatabase(path, nullptr); }

Result<void> DatabaseHelper::initDatabase(const QString& path, std::unique_ptr<OwnerLock> owner)
{
    close();
    // Must come after close(), which resets m_owner and would drop the lock just handed over.
    m_owner = std::move(owner);
    forgetKey();
    m_unreadable.clear();
    m_damage.clear();
    m_damageShown = false;
    m_path = path;
    QFileInfo info(path);
    // Noted before SQLite opens the file, because opening with the create flag may bring it into
    // being.
    m_existedAtStart = info.exists();
    if (!m_existedAtStart)
        QDir().mkpath(info.absolutePath());

    sqlite3* db = nullptr;
    // FULLMUTEX lets SQLite serialize calls on this connection from several threads. It does not
    // protect this object's own members, such as the statement cache.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed; it is null only when SQLite could not allocate one.
        const QString err = db ? sqlError(db) : QStringLiteral("cannot open database");
        sqlite3_close_v2(db);
        return Result<void>::fail(QStringLiteral("cannot open %1: %2").arg(path, err));
    }
    m_db = db;
    // When another connection holds a lock, SQLite retries for up to 5000 ms before it reports the
    // database as busy.
    sqlite3_busy_timeout(m_db, 5000);
    restrictFileModes();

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
    // An existing file is checked before anything could write into it.
    if (version != 0)
        checkIntegrity();
    // This file holds keys: write-ahead log with full syncs.
    if (m_damage.isEmpty())
        if (auto r = exec("PRAGMA journal_mode=WAL"); !r) { close(); return r; }
    if (auto r = exec("PRAGMA synchronous=FULL"); !r) { close(); return r; }

    // Version 0 is what a newly created file reports. Tables and version number go into one
    // transaction, so a break in between leaves version 0 and the next start begins again. Each
    // step runs only if the one before succeeded, and r keeps the first error for the message.
    if (version == 0) {
        if (auto r = exec("BEGIN IMMEDIATE"); !r) { close(); return r; }
        Result<void> r = exec(kCreateWallet);
        if (r) r = exec(kCreateRpc);
        if (r) r = exec("PRAGMA user_version = 1");
        if (r) r = exec("COMMIT");
        if (!r) {
            // The outcome is ignored: the error worth reporting is the one already in r.
            exec("ROLLBACK").isOk();
            close();
            return Result<void>::fail(QStringLiteral("cannot create the tables of %1: %2").arg(path, r.error()));
        }
    }
    restrictFileModes();
    return Result<void>::ok();
}

// For statements without parameters or result rows. SQLite allocates the error text, which the
// caller has to free; freeing null is allowed.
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

// Statements are prepared once and kept until close(). The helper owns them, so a caller must not
// finalize one but put a Reset on it, or the next user would find it half stepped. Only a
// successful preparation is cached.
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

// IMMEDIATE takes the write lock at the start, so a conflict with another writer appears here and
// not in the middle of the changes.
Result<void> DatabaseHelper::beginTransaction() { return exec("BEGIN IMMEDIATE"); }
Result<void> DatabaseHelper::commitTransaction() { return exec("COMMIT"); }
// SQLite itself rolls back on some errors. Autocommit is then on again and a further ROLLBACK
// would fail, so it is sent only while a transaction is open.
void DatabaseHelper::rollbackTransaction()
{
    if (m_db && !sqlite3_get_autocommit(m_db))
        exec("ROLLBACK").isOk();
}

// ---- secrets

namespace {
// Finds encrypted values by their prefix, without needing a key. The 6 is the length of 'qenc1:',
// so both must change together with crypto::kPrefix. NULL columns do not match.
const char* kAnyEncrypted =
    "SELECT EXISTS(SELECT 1 FROM wallet WHERE substr(privateKey, 1, 6) = 'qenc1:' OR substr(dcToken, 1, 6) = 'qenc1:' "
    "OR substr(ip, 1, 6) = 'qenc1:') "
    "OR EXISTS(SELECT 1 FROM rpc WHERE substr(capmonsterApi, 1, 6) = 'qenc1:' OR substr(cap2Api, 1, 6) = 'qenc1:' "
    "OR substr(anticapApi, 1, 6) = 'qenc1:' OR substr(yescapApi, 1, 6) = 'qenc1:' OR substr(okexApi, 1, 6) = 'qenc1:' "
    "OR substr(bnApi, 1, 6) = 'qenc1:')";
// Collects the secret columns of both tables into one column v. Eight values at most keep the key
// test in loadKey() short however large the tables are.
const char* kEncryptedSamples =
    "SELECT v FROM (SELECT privateKey AS v FROM wallet UNION ALL SELECT dcToken FROM wallet UNION ALL SELECT ip FROM wallet "
    "UNION ALL SELECT capmonsterApi FROM rpc UNION ALL SELECT cap2Api FROM rpc UNION ALL SELECT anticapApi FROM rpc "
    "UNION ALL SELECT yescapApi FROM rpc UNION ALL SELECT okexApi FROM rpc UNION ALL SELECT bnApi FROM rpc) "
    "WHERE substr(v, 1, 6) = 'qenc1:' LIMIT 8";

// The separator keeps the parts apart: without it row "ab" with column "c" and row "a" with column
// "bc" would give the same text.
QString unreadableKey(const char* table, const QString& row, const char* column)
{
    return QLatin1String(table) + QChar(0x1f) + row + QChar(0x1f) + QLatin1String(column);
}

const QString kRestartHint = QStringLiteral("请解锁系统密钥库后重启程序");
const QString kKeyringName = QStringLiteral("系统密钥库"); // SecretStore::displayName() of the keyring
}

// A store that is not the system keyring is opened with a passphrase, so the advice differs. The
// choice rests on an exact match of the display name with kKeyringName.
QString DatabaseHelper::restartHint() const
{
    if (m_store && m_store->displayName() != kKeyringName)
        return QStringLiteral("请重启程序后输入正确的口令");
    return kRestartHint;
}

// Tells only what earlier reads or writes have recorded; it does not read the database itself.
bool DatabaseHelper::hasUnreadableSecrets(const QString& accountName) const
{
    for (const char* col : kWalletSecrets)
        if (m_unreadable.contains(unreadableKey("wallet", accountName, col)))
            return true;
    return false;
}

Result<bool> DatabaseHelper::hasEncryptedValues()
{
    auto st = prepare(kAnyEncrypted);
    if (!st)
        return Result<bool>::fail(st.error());
    Reset reset{st.value()};
    // A SELECT of EXISTS gives exactly one row, even over empty tables, so anything else is an
    // error and must not be taken for "no encrypted values".
    if (sqlite3_step(st.value()) != SQLITE_ROW)
        return Result<bool>::fail(stepError());
    return Result<bool>::ok(sqlite3_column_int(st.value(), 0) != 0);
}

// Unavailable is a final state for cipher(), which then answers with m_keyProblem and does not ask
// the store again until forgetKey() runs.
void DatabaseHelper::keyUnavailable(const QString& problem)
{
    m_keyStatus = KeyStatus::Unavailable;
    m_keyProblem = problem;
    m_cipher.reset();
    Notices::console(QStringLiteral("database: the database key is unavailable: ") + problem);
}

// The one read of the key in a session. Whatever the store answers is remembered: a failure is never
// followed by a second prompt, and "no entry" creates a key only while the file holds no encrypted value.
void DatabaseHelper::loadKey()
{
    if (!m_store || !m_store->available()) {
        keyUnavailable(QStringLiteral("没有可用的系统密钥库，加密数据无法读取或保存。") + kRestartHint);
        return;
    }
    const QString where = m_store->displayName();
    auto key = m_store->read(QString::fromLatin1(kKeyName));
    // A failed read and a missing entry are different answers. Only the second, handled next, can
    // lead to a new key; after a failure the old key may well exist.
    if (!key) {
        keyUnavailable(QStringLiteral("无法读取%1中的数据库密钥（%2），加密数据暂不可用，也不会保存新的加密数据。")
                           .arg(where, key.error()) + restartHint());
        return;
    }
    if (!key.value()) {
        auto encrypted = hasEncryptedValues();
        if (!encrypted) {
            keyUnavailable(QStringLiteral("无法检查数据库（%1）").arg(encrypted.error()));
            return;
        }
        // A new key could not open the values already stored, and further saves would mix two keys
        // in one file, so the missing key is reported instead.
        if (encrypted.value()) {
            if (m_store->displayName() == kKeyringName)
                keyUnavailable(QStringLiteral("系统密钥库中没有数据库密钥 %1，但数据库中已有加密数据（密钥库被锁定或密钥丢失）。"
                                              "程序不会创建新密钥；请解锁或恢复系统密钥库后重启程序")
                                   .arg(QLatin1String(kKeyName)));
            else
                keyUnavailable(QStringLiteral("没有可用的系统密钥库，也没有密钥文件，但数据库中已有加密数据。程序不会创建新密钥；"
                                              "请恢复密钥文件，或在有系统密钥库的电脑上用 qor-cli key to-file 把密钥移到密钥文件后"
                                              "连同数据库一起复制过来，再重启程序"));
            return;
        }
        // Nothing is created yet. The first save of a secret does that through createKey(), so
        // merely reading a database without secrets writes nothing to the store.
        m_keyStatus = KeyStatus::NoKeyYet;
        return;
    }
    if (key.value()->size() != crypto::kKeySize) {
        keyUnavailable(QStringLiteral("%1中的数据库密钥已损坏，加密数据暂不可用。请恢复原来的密钥后重启程序").arg(where));
        return;
    }
    auto candidate = std::make_unique<crypto::Aes256Gcm>(*key.value());
    // A key that opens none of the stored values is not this file's key: using it would leave the file
    // with values under two keys.
    auto st = prepare(kEncryptedSamples);
    if (!st) {
        keyUnavailable(QStringLiteral("无法检查数据库（%1）").arg(st.error()));
        return;
    }
    {
        Reset reset{st.value()};
        // One value that opens is enough to accept the key, so a single damaged value does not
        // condemn it: if the first sample fails and the second opens, the key is taken. With no
        // samples there is nothing to contradict it, and it is accepted as well.
        int samples = 0;
        bool opened = false;
        while (!opened && sqlite3_step(st.value()) == SQLITE_ROW) {
            ++samples;
            opened = candidate->decrypt(columnValue(st.value(), 0).toString()).isOk();
        }
        if (samples > 0 && !opened) {
            keyUnavailable(QStringLiteral("%1中的数据库密钥与数据库中的加密数据不符（密钥被替换）。"
                                          "程序不会用这把密钥写入；请恢复原来的密钥后重启程序").arg(where));
            return;
        }
    }
    // Set only after the checks above, so a rejected key is destroyed with candidate and is not
    // used for writing.
    m_cipher = std::move(candidate);
    m_keyStatus = KeyStatus::Ready;
}

// Speaks only when no store can be used. It shares its flag with reportUnreadable(), so whichever
// comes first shows the message and the other stays silent.
void DatabaseHelper::reportMissingSecretStore()
{
    if (m_store && m_store->available())
        return;
    if (m_keyStatus == KeyStatus::NotRead)
        loadKey();
    if (m_unreadableShown)
        return;
    m_unreadableShown = true; // the one message of the session about the key
    showToast(m_keyProblem);
}

Result<void> DatabaseHelper::createKey()
{
    // Checked again right before: a file that meanwhile holds encrypted values never gets a second key.
    auto encrypted = hasEncryptedValues();
    if (!encrypted)
        return Result<void>::fail(encrypted.error());
    if (encrypted.value()) {
        keyUnavailable(QStringLiteral("数据库中已有用另一把密钥加密的数据，程序不会创建新密钥。") + kRestartHint);
        return Result<void>::fail(m_keyProblem);
    }
    auto fresh = crypto::randomBytes(crypto::kKeySize);
    if (!fresh)
        return Result<void>::fail(fresh.error());
    // The key goes to the store before it becomes the cipher. In the other order a value could be
    // encrypted under a key that was not saved and would be lost at the next start. After a
    // cancelled prompt the state stays NoKeyYet, so a later save tries again; other failures end
    // in Unavailable.
    if (auto w = m_store->write(QString::fromLatin1(kKeyName), fresh.value()); !w) {
        if (m_store->lastFailureWasCancel()) // nothing is wrong: the next save asks again
            return Result<void>::fail(QStringLiteral("没有保存数据库密钥（%1），加密数据不会保存").arg(w.error()));
        keyUnavailable(QStringLiteral("无法在%1中保存数据库密钥（%2），加密数据不会保存。").arg(m_store->displayName(), w.error())
                       + restartHint());
        return Result<void>::fail(m_keyProblem);
    }
    m_cipher = std::make_unique<crypto::Aes256Gcm>(fresh.value());
    m_keyStatus = KeyStatus::Ready;
    Notices::console(m_store->displayName() == kKeyringName
                         ? QStringLiteral("database: a new database key was created in the secret store")
                         : QStringLiteral("database: a new database key was created in the key file"));
    return Result<void>::ok();
}

// The one way to the key. The first call loads it; afterwards the remembered state decides. Ready
// returns the cipher, Unavailable the stored problem, and NoKeyYet creates a key when forWrite is
// set but fails for a read. The pointer is borrowed and ends with m_cipher, for example when
// forgetKey() runs.
Result<crypto::Aes256Gcm*> DatabaseHelper::cipher(bool forWrite)
{
    using R = Result<crypto::Aes256Gcm*>;
    if (m_keyStatus == KeyStatus::NotRead)
        loadKey();
    switch (m_keyStatus) {
    case KeyStatus::Ready:
        return R::ok(m_cipher.get());
    case KeyStatus::NoKeyYet:
        if (!forWrite)
            return R::fail(QStringLiteral("系统密钥库中没有数据库密钥"));
        if (auto c = createKey(); !c)
            return R::fail(c.error());
        return R::ok(m_cipher.get());
    case KeyStatus::NotRead:
    case KeyStatus::Unavailable:
        break;
    }
    return R::fail(m_keyProblem);
}

Result<QString> DatabaseHelper::storedValue(const char* table, const QString& rowKey, const char* column)
{
    // Table and column are names fixed in this file and can be joined into the SQL; the row key is
    // data and is bound. As the text varies, the statement is not cached but finalized here.
    const QByteArray sql = QByteArray("SELECT ") + column + " FROM " + table + " WHERE "
                         + (qstrcmp(table, "wallet") == 0 ? "accountName" : "rpcName") + " = ?1";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &s, nullptr) != SQLITE_OK)
        return Result<QString>::fail(sqlError(m_db));
    bindText(s, 1, rowKey);
    QString out;
    const int rc = sqlite3_step(s);
    // A missing row and a NULL column both give an empty text and count as success.
    if (rc == SQLITE_ROW)
        out = columnValue(s, 0).toString();
    const QString err = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? QString() : sqlError(m_db);
    sqlite3_finalize(s);
    if (!err.isEmpty())
        return Result<QString>::fail(err);
    return Result<QString>::ok(out);
}

// The stored form of one secret column of the row rowKey.
Result<QString> DatabaseHelper::sealSecret(const QString& plain, const char* table, const QString& rowKey,
                                           const char* column)
{
    // Example: a wallet whose privateKey could not be decrypted has it empty in memory. Saving a
    // changed email then returns the encrypted text still in the row, and the save writes it back.
    // If a new key was entered, it is encrypted and the mark is removed. Without a mark an empty
    // value is stored as empty, with no key needed.
    const QString id = unreadableKey(table, rowKey, column);
    if (plain.isEmpty()) {
        // A value that could not be read is empty in memory; writing the record back keeps it as stored.
        if (m_unreadable.contains(id))
            return storedValue(table, rowKey, column);
        return Result<QString>::ok(plain);
    }
    auto c = cipher(true);
    if (!c)
        return Result<QString>::fail(QStringLiteral("未保存：加密数据无法写入。") + c.error());
    auto sealed = c.value()->encrypt(plain);
    if (sealed)
        m_unreadable.remove(id);
    return sealed;
}

// Chooses between two causes: without a usable key the key's problem is shown, since the values
// themselves may be intact; with a working key the values are damaged, and their number is shown.
void DatabaseHelper::reportUnreadable(int failures, const QString& lastError)
{
    if (failures == 0 || m_unreadableShown)
        return;
    m_unreadableShown = true; // one message per session, however many values and reads
    Notices::console(QStringLiteral("database: %1 encrypted value(s) could not be decrypted: %2")
                         .arg(failures).arg(lastError));
    if (m_keyStatus != KeyStatus::Ready)
        showToast(m_keyProblem.isEmpty() ? lastError : m_keyProblem);
    else
        showToast(QStringLiteral("有%1项加密数据无法解密（数据损坏），已标记，原数据保持不变").arg(failures));
}

// ---- integrity

QString DatabaseHelper::stepError()
{
    // Has to be read right after the failed step, before another call on the connection replaces
    // it. Errors that mean a corrupt file set m_damage and thereby block later writes; the first
    // such text is kept.
    const int code = sqlite3_errcode(m_db);
    const QString err = sqlError(m_db);
    if ((code == SQLITE_CORRUPT || code == SQLITE_NOTADB) && m_damage.isEmpty())
        m_damage = QStringLiteral("数据库文件 qor.db 已损坏（%1），为保护其余数据，本次运行不再写入。请从备份恢复该文件").arg(err);
    return err;
}

// quick_check reports at most 5 problems here and a single "ok" when there are none. Whatever it
// finds is recorded in m_damage and does not stop the opening, so intact data can still be read.
void DatabaseHelper::checkIntegrity()
{
    sqlite3_stmt* s = nullptr;
    QStringList problems;
    if (sqlite3_prepare_v2(m_db, "PRAGMA quick_check(5)", -1, &s, nullptr) != SQLITE_OK) {
        problems << sqlError(m_db);
    } else {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const QString line = columnValue(s, 0).toString();
            // One result row can hold several lines, so it is split and the choice of the first
            // real problem below works on single lines.
            if (line != QLatin1String("ok"))
                problems << line.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        // If the check itself breaks off, that counts as a problem too.
        if (rc != SQLITE_DONE)
            problems << sqlError(m_db);
    }
    sqlite3_finalize(s);
    if (problems.isEmpty())
        return;
    QString first = problems.first(); // skip a "*** in database main ***" heading
    for (const QString& p : problems)
        if (!p.startsWith(QLatin1String("***"))) {
            first = p;
            break;
        }
    m_damage = QStringLiteral("数据库文件 qor.db 已损坏（%1），为保护其余数据，本次运行不再写入。请从备份恢复该文件").arg(first);
    Notices::console(QStringLiteral("database: integrity check failed: ") + problems.join(QStringLiteral(" / ")));
}

// The gate that the methods changing rows call first. Once damage is known every such call fails,
// but the toast appears only once.
Result<void> DatabaseHelper::writable()
{
    if (!m_db)
        return Result<void>::fail(QStringLiteral("database is not open"));
    if (!m_damage.isEmpty()) {
        if (!m_damageShown) {
            m_damageShown = true;
            showToast(m_damage);
        }
        return Result<void>::fail(m_damage);
    }
    return Result<void>::ok();
}

// ---- reads

// Every row of a whole-table query, in the order of the result, with the secret columns decrypted. A
// value that cannot be decrypted is empty in memory, remembered, and kept as it is stored.
template <typename Record, std::size_t N>
Result<QList<Record>> DatabaseHelper::readAll(const char* sql, const char* table, const char* keyColumn,
                                              const char* const (&secretColumns)[N])
{
    using R = Result<QList<Record>>;
    // Reading goes on in a damaged file; the user is only told, once, that writes are blocked.
    if (!m_damage.isEmpty() && !m_damageShown) {
        m_damageShown = true;
        showToast(m_damage);
    }
    auto st = prepare(sql);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    QList<Record> out;
    int failures = 0;
    QString lastError;
    const int columns = sqlite3_column_count(s);
    QStringList names;
    // SELECT * gives the columns in the table's order, so the key column is found by its name.
    int keyIndex = -1;
    for (int i = 0; i < columns; ++i) {
        names << QString::fromUtf8(sqlite3_column_name(s, i));
        if (names.last() == QLatin1String(keyColumn))
            keyIndex = i;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        QVariantMap row;
        for (int i = 0; i < columns; ++i)
            row.insert(names.at(i), columnValue(s, i));
        QString rowError;
        for (const char* col : secretColumns) {
            const QString name = QLatin1String(col);
            const QVariant v = row.value(name);
            if (v.isNull() || !crypto::isEncrypted(v.toString()))
                continue; // empty, NULL or a plain value written before encryption: taken as it is
            // Asked for only when an encrypted value turns up, so a database without any can be
            // read with no request to the secret store.
            auto c = cipher(false);
            Result<QString> plain = c ? c.value()->decrypt(v.toString())
                                      : Result<QString>::fail(m_keyProblem.isEmpty() ? c.error() : m_keyProblem);
            if (plain) {
                row.insert(name, plain.value());
                continue;
            }
            ++failures;
            lastError = c ? QStringLiteral("数据已损坏，无法解密：") + plain.error() : plain.error();
            rowError = lastError;
            row.insert(name, QString());
            // This mark is what sealSecret() looks up later; table, row key and column must
            // therefore be spelled the same way in both places.
            m_unreadable.insert(unreadableKey(table, keyIndex >= 0 ? columnValue(s, keyIndex).toString() : QString(), col));
        }
        Record record = Record::fromMap(row);
        // Only a wallet carries its error along, which lets a job refuse a wallet whose secret is
        // missing. With several bad columns the last error remains.
        if constexpr (std::is_same_v<Record, Wallet>)
            record.secretError = rowError;
        out.append(std::move(record));
    }
    // A read that breaks off returns an error and not the rows collected so far, which could be
    // mistaken for the whole table.
    if (rc != SQLITE_DONE)
        return R::fail(stepError());
    reportUnreadable(failures, lastError);
    return R::ok(out);
}

// ---- wallets

Result<QList<Wallet>> DatabaseHelper::getWallets()
{
    return readAll<Wallet>(kSelectWallets, "wallet", "accountName", kWalletSecrets);
}

namespace {
// The wallet's row with its secrets as sealed (key, dc, ip).
void bindWallet(sqlite3_stmt* s, const Wallet& w, const QString& key, const QString& dc, const QString& ip)
{
    bindText(s, 1, w.accountName);
    sqlite3_bind_int64(s, 2, w.serialNum);
    bindText(s, 3, w.address);
    bindText(s, 4, key);
    bindText(s, 5, w.tw);
    bindText(s, 6, dc);
    bindText(s, 7, w.email);
    bindText(s, 8, ip);
    bindText(s, 9, w.toAdd);
}
}

Result<qint64> DatabaseHelper::addWallet(const Wallet& w)
{
    using R = Result<qint64>;
    if (auto ok = writable(); !ok)
        return R::fail(ok.error());
    // The secrets are sealed before the statement runs, for two reasons: a missing key ends the
    // call with the row untouched, and sealSecret() may have to fetch a kept value from the old
    // row, which the replacing insert removes.
    auto key = sealSecret(w.privateKey, "wallet", w.accountName, "privateKey");
    if (!key)
        return R::fail(key.error());
    auto dc = sealSecret(w.dcToken, "wallet", w.accountName, "dcToken");
    if (!dc)
        return R::fail(dc.error());
    auto ip = sealSecret(w.ip, "wallet", w.accountName, "ip");
    if (!ip)
        return R::fail(ip.error());
    auto st = prepare(kInsertWallet);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindWallet(s, w, key.value(), dc.value(), ip.value());
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(stepError());
    return R::ok(sqlite3_last_insert_rowid(m_db));
}

Result<int> DatabaseHelper::updateWallet(const Wallet& w) { return updateWallet(w, w.accountName); }

Result<int> DatabaseHelper::updateWallet(const Wallet& w, const QString& storedName)
{
    using R = Result<int>;
    if (auto ok = writable(); !ok)
        return R::fail(ok.error());
    // Marks and kept values are looked up under storedName, because the row still has that name
    // until the update runs.
    auto key = sealSecret(w.privateKey, "wallet", storedName, "privateKey");
    if (!key)
        return R::fail(key.error());
    auto dc = sealSecret(w.dcToken, "wallet", storedName, "dcToken");
    if (!dc)
        return R::fail(dc.error());
    auto ip = sealSecret(w.ip, "wallet", storedName, "ip");
    if (!ip)
        return R::fail(ip.error());
    auto st = prepare(kUpdateWallet);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindWallet(s, w, key.value(), dc.value(), ip.value());
    bindText(s, 10, storedName);
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(stepError());
    // 0 means that no row has the stored name; this is returned as a success, and the caller has
    // to look at the number.
    const int changed = sqlite3_changes(m_db);
    // After renaming "A" to "B" the values still unreadable are recorded under "B". Left under
    // "A", the next save of "B" would take the empty values for real ones and overwrite the
    // encrypted texts.
    if (changed > 0 && storedName != w.accountName)
        for (const char* col : kWalletSecrets)
            if (m_unreadable.remove(unreadableKey("wallet", storedName, col)))
                m_unreadable.insert(unreadableKey("wallet", w.accountName, col));
    return R::ok(changed);
}

Result<int> DatabaseHelper::deleteWallet(const QString& accountName)
{
    using R = Result<int>;
    if (auto ok = writable(); !ok)
        return R::fail(ok.error());
    auto st = prepare(kDeleteWallet);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindText(s, 1, accountName);
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(stepError());
    // Without this, a new wallet with the same name and an empty secret would be treated as one
    // whose stored value must be kept.
    for (const char* col : kWalletSecrets)
        m_unreadable.remove(unreadableKey("wallet", accountName, col));
    return R::ok(sqlite3_changes(m_db));
}

// ---- settings records

Result<QList<RPC>> DatabaseHelper::getRPCs() { return readAll<RPC>(kSelectRpcs, "rpc", "rpcName", kRpcSecrets); }

Result<qint64> DatabaseHelper::addRPC(const RPC& rpc)
{
    using R = Result<qint64>;
    if (auto ok = writable(); !ok)
        return R::fail(ok.error());
    std::optional<QString> sealed[6];
    // Points to the fields in the order of kRpcSecrets, so that index i means the same column in
    // plain, sealed and the names.
    const std::optional<QString>* plain[6] = {&rpc.capmonsterApi, &rpc.cap2Api, &rpc.anticapApi,
                                              &rpc.yescapApi,     &rpc.okexApi, &rpc.bnApi};
    for (int i = 0; i < 6; ++i) {
        const bool unreadable = m_unreadable.contains(unreadableKey("rpc", rpc.rpcName, kRpcSecrets[i]));
        // An unset value is stored as NULL, unless the column is marked unreadable; then an empty
        // text goes to sealSecret(), which returns the stored one.
        if (!*plain[i] && !unreadable)
            continue;
        auto r = sealSecret(plain[i]->value_or(QString()), "rpc", rpc.rpcName, kRpcSecrets[i]);
        if (!r)
            return R::fail(r.error());
        sealed[i] = r.value();
    }
    auto st = prepare(kInsertRpc);
    if (!st)
        return R::fail(st.error());
    sqlite3_stmt* s = st.value();
    Reset reset{s};
    bindText(s, 1, rpc.rpcName);
    bindText(s, 2, rpc.rpcUrl);
    // i = 0 fills ?3, capmonsterApi, and i = 5 fills ?8, bnApi; the plain columns go on at ?9.
    for (int i = 0; i < 6; ++i)
        bindOptText(s, 3 + i, sealed[i]);
    bindOptText(s, 9, rpc.browserName);
    bindOptInt(s, 10, rpc.clearCacheStatus);
    bindOptInt(s, 11, rpc.closeStatus);
    if (sqlite3_step(s) != SQLITE_DONE)
        return R::fail(stepError());
    return R::ok(sqlite3_last_insert_rowid(m_db));
}

// ---- named settings

Result<QString> DatabaseHelper::getSetting(const QString& name)
{
    using R = Result<QString>;
    if (!m_db)
        return R::fail(QStringLiteral("database is not open"));
    sqlite3_stmt* s = nullptr;
    // the table exists once a setting was written
    if (sqlite3_prepare_v2(m_db, "SELECT value FROM setting WHERE name = ?1", -1, &s, nullptr) != SQLITE_OK) {
        const QString err = sqlError(m_db);
        sqlite3_finalize(s);
        // A missing table means that no setting was saved yet. It gives an empty text, just like
        // an unknown name, so callers cannot tell these from a setting stored empty.
        if (err.contains(QLatin1String("no such table")))
            return R::ok(QString());
        return R::fail(err);
    }
    bindText(s, 1, name);
    const int rc = sqlite3_step(s);
    QString stored;
    if (rc == SQLITE_ROW)
        stored = columnValue(s, 0).toString();
    const QString err = rc == SQLITE_ROW || rc == SQLITE_DONE ? QString() : stepError();
    sqlite3_finalize(s);
    if (!err.isEmpty())
        return R::fail(err);
    // The prefix alone tells how the value was saved, so the caller need not say whether it is
    // secret, and plain settings are read without a key.
    if (!crypto::isEncrypted(stored))
        return R::ok(stored);
    auto c = cipher(false);
    if (!c)
        return R::fail(c.error());
    return c.value()->decrypt(stored);
}

Result<void> DatabaseHelper::setSetting(const QString& name, const QString& value, bool secret)
{
    using R = Result<void>;
    if (auto ok = writable(); !ok)
        return ok;
    QString stored = value;
    // An empty secret is stored as it is, so clearing one works without a key and does not create
    // one. Encryption comes before the table is made, so a missing key leaves the file unchanged.
    if (secret && !value.isEmpty()) {
        auto c = cipher(true);
        if (!c)
            return R::fail(QStringLiteral("未保存：加密数据无法写入。") + c.error());
        auto sealed = c.value()->encrypt(value);
        if (!sealed)
            return R::fail(sealed.error());
        stored = sealed.value();
    }
    // The table is not part of the schema made at opening; the first write adds it, and later
    // writes find it in place.
    if (auto r = exec("CREATE TABLE IF NOT EXISTS setting (name TEXT PRIMARY KEY, value TEXT)"); !r)
        return r;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO setting (name, value) VALUES (?1, ?2)", -1, &s, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(s);
        return R::fail(sqlError(m_db));
    }
    bindText(s, 1, name);
    bindText(s, 2, stored);
    const int rc = sqlite3_step(s);
    const QString err = rc == SQLITE_DONE ? QString() : stepError();
    sqlite3_finalize(s);
    return err.isEmpty() ? R::ok() : R::fail(err);
}
