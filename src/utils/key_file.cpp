/*
 * Keeps a key in a JSON file, encrypted under a second key that scrypt derives from a passphrase,
 * and chooses between that file and the system keyring. Reading runs from readFile through
 * parseHeader to unwrap, which asks the PassphraseSource and opens the wrapped key. Writing asks
 * for a new passphrase, seals the key and hands the JSON to writeNewFile. The store remembers the
 * wrapping key after either, and move relies on this to read back what it has just written.
 * Failures travel as Result texts; a cancelled passphrase is also noted in m_cancelled.
 */
#include "utils/key_file.h"

#include "utils/crypto.h"
#include "utils/database.h"
#include "utils/terminal_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kFormat = QStringLiteral("qor-key-file");
constexpr int kVersion = 1;
const QString kKdf = QStringLiteral("scrypt");
const QString kCipher = QStringLiteral("aes-256-gcm");
constexpr int kSaltSize = 16;
// Limits for parameters read from a file: a changed file must not make the program take gigabytes or
// hours before it can say the passphrase is wrong.
constexpr quint64 kMinN = quint64(1) << 10, kMaxN = quint64(1) << 22;
constexpr quint64 kMaxMemory = quint64(1) << 30;

const QString kWrongPassphrase = QStringLiteral("口令不对（或密钥文件已被改动），密钥文件未被改动");

// Everything in the file but the wrapped key, in one fixed form: bound to the wrapping.
QByteArray boundData(const QString& entry, const keyfile::ScryptParams& p, const QByteArray& salt)
{
    // Each arg call fills the lowest markers left, so the call order fixes the lines: format,
    // version, entry, KDF name, N, r, p, salt, cipher. With the default parameters lines five to
    // seven are 131072, 8 and 1. write and unwrap must get identical bytes from here; a change to
    // the order, the separator or the number format makes existing key files fail to open.
    return QStringLiteral("%1\n%2\n%3\n%4\n%5\n%6\n%7\n%8\n%9")
        .arg(kFormat).arg(kVersion).arg(entry, kKdf).arg(p.n).arg(p.r).arg(p.p)
        .arg(QString::fromLatin1(salt.toBase64()), kCipher)
        .toUtf8();
}

// Format and version are checked first, so an unknown layout is reported as such and not as
// damage. wrapped may be null, in which case the wrapped key is not looked at; otherwise it is set
// only when the whole parse succeeds. A missing entry name is no error here and comes back as an
// empty string.
Result<keyfile::Header> parseHeader(const QByteArray& bytes, QByteArray* wrapped)
{
    using R = Result<keyfile::Header>;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return R::fail(QStringLiteral("密钥文件已损坏（不是有效的 JSON）"));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != kFormat || o.value(QStringLiteral("version")).toInt() != kVersion)
        return R::fail(QStringLiteral("不认识的密钥文件格式"));
    const QJsonObject kdf = o.value(QStringLiteral("kdf")).toObject();
    if (kdf.value(QStringLiteral("name")).toString() != kKdf || o.value(QStringLiteral("cipher")).toString() != kCipher)
        return R::fail(QStringLiteral("不支持的密钥文件算法"));
    keyfile::Header h;
    h.entry = o.value(QStringLiteral("entry")).toString();
    // A missing or non-numeric value reads as 0, which the lower limits below refuse.
    const double n = kdf.value(QStringLiteral("N")).toDouble(), r = kdf.value(QStringLiteral("r")).toDouble(),
                 p = kdf.value(QStringLiteral("p")).toDouble();
    h.params = {quint64(n), quint32(r), quint32(p)};
    // JSON numbers arrive as doubles. 16384.5 becomes 16384 in the conversion and no longer equals
    // what was read, so a fraction is refused instead of being cut off.
    const bool whole = n == double(h.params.n) && r == double(h.params.r) && p == double(h.params.p);
    const quint64 N = h.params.n;
    // scrypt needs N to be a power of two: 16384 & 16383 is 0, while 16385 & 16384 is not. The
    // single limits come before the product, which therefore stays at or below 2^34 and cannot
    // overflow. N = 2^20 with r = 8 gives exactly 2^30 and passes; N = 2^21 with r = 8 is refused
    // although N alone is in range.
    if (!whole || N < kMinN || N > kMaxN || (N & (N - 1)) != 0 || h.params.r < 1 || h.params.r > 32
        || h.params.p < 1 || h.params.p > 16 || 128 * N * h.params.r > kMaxMemory)
        return R::fail(QStringLiteral("密钥文件中的 scrypt 参数超出范围"));
    // Without the abort option Qt skips invalid characters and would return a different salt
    // instead of an error.
    auto salt = QByteArray::fromBase64Encoding(kdf.value(QStringLiteral("salt")).toString().toLatin1(),
                                               QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || (*salt).size() < kSaltSize || (*salt).size() > 64)
        return R::fail(QStringLiteral("密钥文件已损坏（盐值）"));
    h.salt = *salt;
    if (wrapped) {
        auto w = QByteArray::fromBase64Encoding(o.value(QStringLiteral("wrapped")).toString().toLatin1(),
                                                QByteArray::AbortOnBase64DecodingErrors);
        if (!w || (*w).isEmpty())
            return R::fail(QStringLiteral("密钥文件已损坏（密钥部分）"));
        *wrapped = *w;
    }
    return R::ok(h);
}

Result<QByteArray> readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Result<QByteArray>::fail(QStringLiteral("无法读取密钥文件 %1（%2）").arg(path, f.errorString()));
    // Checked before readAll, so an oversized file is refused without being loaded.
    if (f.size() > 64 * 1024)
        return Result<QByteArray>::fail(QStringLiteral("密钥文件已损坏（过大）"));
    return Result<QByteArray>::ok(f.readAll());
}

// Writes bytes as a new file at path, or fails when a file is there: a temporary file (mode 0600) in the
// same folder, synced, then linked to its name (which fails rather than replace a file).
Result<void> writeNewFile(const QString& path, const QByteArray& bytes)
{
    using R = Result<void>;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return R::fail(QStringLiteral("无法创建文件夹 %1").arg(info.absolutePath()));
    // The same folder means the same file system, which a hard link or a plain rename requires.
    QTemporaryFile tmp(info.absolutePath() + QStringLiteral("/.qor-key-XXXXXX"));
    if (!tmp.open())
        return R::fail(QStringLiteral("无法写入密钥文件（%1）").arg(tmp.errorString()));
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // flush moves Qt's own buffer to the system; fsync below covers only what has arrived there.
    // Both come before the link, so the final name never stands for content that has not been
    // synced.
    if (tmp.write(bytes) != bytes.size() || !tmp.flush())
        return R::fail(QStringLiteral("无法写入密钥文件（%1）").arg(tmp.errorString()));
#if defined(Q_OS_UNIX)
    if (::fsync(tmp.handle()) != 0)
        return R::fail(QStringLiteral("无法写入密钥文件（%1）").arg(QString::fromLocal8Bit(std::strerror(errno))));
    tmp.close();
    const QByteArray from = QFile::encodeName(tmp.fileName()), to = QFile::encodeName(path);
    if (::link(from.constData(), to.constData()) != 0) {
        // Copied at once, because building the message may change errno. EEXIST also covers a file
        // that appeared after the check in write.
        const int e = errno;
        if (e == EEXIST)
            return R::fail(QStringLiteral("密钥文件 %1 已存在，不会覆盖").arg(path));
        return R::fail(QStringLiteral("无法写入密钥文件（%1）").arg(QString::fromLocal8Bit(std::strerror(e))));
    }
    // the temporary name goes with tmp; the folder's entry is made durable
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // The file already has its name at this point, so a failure to open or sync the folder is not
    // reported as a failed write.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#else
    tmp.close();
    if (QFile::exists(path))
        return R::fail(QStringLiteral("密钥文件 %1 已存在，不会覆盖").arg(path));
    // With automatic removal off, a failed rename has to delete the temporary file itself.
    tmp.setAutoRemove(false);
    if (!QFile::rename(tmp.fileName(), path)) {
        QFile::remove(tmp.fileName());
        return R::fail(QStringLiteral("无法写入密钥文件 %1").arg(path));
    }
#endif
    return R::ok();
}

} // namespace

namespace keyfile {

QString pathIn(const QString& dataDir) { return QDir(dataDir).filePath(QString::fromLatin1(kFileName)); }

// Blank input is tested first: eight spaces would pass the length test but trim to nothing.
// Trimming serves this test alone; the passphrase is used with its spaces. The length counts
// UTF-16 units, so a character outside the basic plane counts as two.
QString newPassphraseProblem(const QByteArray& passphrase)
{
    if (QString::fromUtf8(passphrase).trimmed().isEmpty())
        return QStringLiteral("口令不能为空");
    if (QString::fromUtf8(passphrase).size() < kMinPassphraseLength)
        return QStringLiteral("口令至少需要 %1 个字符").arg(kMinPassphraseLength);
    return {};
}

// Asks for no wrapped key, so a file whose wrapped part is damaged still yields its header.
Result<Header> readHeader(const QString& path)
{
    auto bytes = readFile(path);
    if (!bytes)
        return Result<Header>::fail(bytes.error());
    return parseHeader(bytes.value(), nullptr);
}

// The returned function holds its own copy of path and opens the file when asked, not when the
// source is made.
PassphraseSource fileSource(const QString& path)
{
    return [path](const PassphraseRequest& request) -> Result<QByteArray> {
        using R = Result<QByteArray>;
        if (!request.problem.isEmpty())
            return R::fail(request.problem); // the file would give the same answer again
#if defined(Q_OS_UNIX)
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return R::fail(QStringLiteral("无法读取口令文件 %1（%2）").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        // One group or other permission bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
        if (st.st_mode & (S_IRWXG | S_IRWXO))
            return R::fail(QStringLiteral("口令文件 %1 其他用户也可读写，请先改为仅本人可读（chmod 600）").arg(path));
#endif
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return R::fail(QStringLiteral("无法读取口令文件 %1（%2）").arg(path, f.errorString()));
        QByteArray all = f.read(4096);
        // A file without a newline counts as a single line.
        const qsizetype end = all.indexOf('\n');
        QByteArray line = end >= 0 ? all.left(end) : all;
        crypto::wipe(all);
        // With Windows line endings the carriage return would otherwise become part of the
        // passphrase. Other trailing characters, spaces included, stay.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return R::fail(QStringLiteral("口令文件 %1 是空的").arg(path));
        return R::ok(line);
    };
}

PassphraseSource terminalSource()
{
    return [](const PassphraseRequest& request) -> Result<QByteArray> {
        using R = Result<QByteArray>;
#if defined(Q_OS_UNIX)
        // The controlling terminal is opened directly, so prompts work and stay out of the
        // program's output even when the standard streams are redirected. O_CLOEXEC keeps the
        // descriptor from programs started meanwhile.
        const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (tty < 0)
            return R::fail(QStringLiteral("没有终端可以输入口令；请用环境变量 %1 指定口令文件")
                               .arg(QLatin1String(kPassphraseFileVariable)));
        // Closes the terminal on every return below.
        struct Close { int fd; ~Close() { ::close(fd); } } closer{tty};
        auto say = [tty](const QString& text) {
            const QByteArray b = text.toUtf8() + '\n';
            (void)!::write(tty, b.constData(), size_t(b.size()));
        };
        if (!request.problem.isEmpty())
            say(request.problem);
        // Unlocking asks once per call, since unwrap does the repeating and hands back the reason
        // in problem. Creating repeats in the loop below, because write calls its source a single
        // time.
        if (request.purpose == PassphraseRequest::Purpose::Unlock) {
            auto p = terminalinput::readLine(tty, QStringLiteral("密钥文件口令: ").toUtf8(), tty);
            if (!p)
                return R::fail(kPassphraseCancelled);
            return R::ok(*p);
        }
        // A passphrase that breaks the rules uses up a round just as a mismatch does. Running out
        // of rounds gives a text other than kPassphraseCancelled, so the store does not count it
        // as a cancel.
        for (int round = 0; round < kMaxUnlockAttempts; ++round) {
            auto first = terminalinput::readLine(tty, QStringLiteral("为密钥文件设置口令: ").toUtf8(), tty);
            if (!first)
                return R::fail(kPassphraseCancelled);
            if (const QString problem = newPassphraseProblem(*first); !problem.isEmpty()) {
                crypto::wipe(*first);
                say(problem);
                continue;
            }
            auto second = terminalinput::readLine(tty, QStringLiteral("再输入一次: ").toUtf8(), tty);
            if (!second)
                return R::fail(kPassphraseCancelled);
            // Compared before the wipe, which destroys one side of the comparison.
            const bool same = *first == *second;
            crypto::wipe(*second);
            if (same)
                return R::ok(*first);
            crypto::wipe(*first);
            say(QStringLiteral("两次输入的口令不一致"));
        }
        return R::fail(QStringLiteral("未设置口令"));
#else
        return R::fail(QStringLiteral("没有终端可以输入口令；请用环境变量 %1 指定口令文件")
                           .arg(QLatin1String(kPassphraseFileVariable)));
#endif
    };
}

// The variable is read when the source is made, not at each question. Set but empty counts as not
// set.
PassphraseSource standardSource()
{
    const QString file = qEnvironmentVariable(kPassphraseFileVariable);
    if (!file.isEmpty())
        return fileSource(file);
    return terminalSource();
}

} // namespace keyfile

// ---- the store

KeyFileSecretStore::KeyFileSecretStore(QString path, PassphraseSource source, keyfile::ScryptParams params)
    : m_path(std::move(path)), m_source(std::move(source)), m_params(params)
{
}

KeyFileSecretStore::~KeyFileSecretStore() { crypto::wipe(m_wrappingKey); }

// On success the caller must look at otherEntry before using the value: for a file that holds
// another entry the result is ok with empty bytes. The names are compared before a passphrase is
// asked for, so such a file costs the user no question.
Result<QByteArray> KeyFileSecretStore::unwrap(const QByteArray& fileBytes, const QString& name, bool* otherEntry)
{
    using R = Result<QByteArray>;
    QByteArray wrapped;
    auto header = parseHeader(fileBytes, &wrapped);
    if (!header)
        return R::fail(header.error());
    *otherEntry = header->entry != name;
    if (*otherEntry)
        return R::ok({});
    const QByteArray aad = boundData(header->entry, header->params, header->salt);
    // The remembered key is tried only when salt and parameters match those it was derived with.
    // If it still does not open the file, the code goes on to ask.
    if (!m_wrappingKey.isEmpty() && m_wrappingSalt == header->salt && m_wrappingParams == header->params) {
        auto key = crypto::openBytes(m_wrappingKey, wrapped, aad);
        if (key)
            return key;
    }
    if (!m_source)
        return R::fail(QStringLiteral("没有询问口令的方式"));
    PassphraseRequest request;
    request.purpose = PassphraseRequest::Purpose::Unlock;
    request.keyFile = m_path;
    // A failing source ends the loop at once. fileSource refuses as soon as problem is set, so a
    // wrong passphrase from a file costs one derivation, not three, and comes back as
    // kWrongPassphrase.
    for (request.attempt = 1; request.attempt <= keyfile::kMaxUnlockAttempts; ++request.attempt) {
        auto passphrase = m_source(request);
        if (!passphrase) {
            // The text is the sole mark of a cancel, so a source must return exactly
            // kPassphraseCancelled for lastFailureWasCancel to report it.
            m_cancelled = passphrase.error() == keyfile::kPassphraseCancelled;
            return R::fail(passphrase.error());
        }
        QByteArray secret = std::move(passphrase).value();
        // Uses the parameters recorded in the file, not m_params. An error from scrypt itself is
        // no wrong passphrase and is not asked about again.
        auto derived = crypto::scrypt(secret, header->salt, header->params.n, header->params.r, header->params.p,
                                      crypto::kKeySize);
        crypto::wipe(secret);
        if (!derived)
            return R::fail(derived.error());
        QByteArray wrappingKey = std::move(derived).value();
        // This is the only test of the passphrase; the file holds no separate check value.
        auto key = crypto::openBytes(wrappingKey, wrapped, aad);
        if (key) {
            // Assigning alone would drop the earlier key's bytes unwiped. Key, salt and parameters
            // must change together, since the check at the top uses the last two to tell whether
            // the key fits.
            crypto::wipe(m_wrappingKey);
            m_wrappingKey = wrappingKey;
            m_wrappingSalt = header->salt;
            m_wrappingParams = header->params;
            return key;
        }
        crypto::wipe(wrappingKey);
        request.problem = kWrongPassphrase;
    }
    return R::fail(kWrongPassphrase);
}

// An empty optional means there is no such entry; a failure means a file is there but could not be
// opened. Callers depend on the difference: move writes to the new place on the first and stops on
// the second.
Result<std::optional<QByteArray>> KeyFileSecretStore::read(const QString& name)
{
    using R = Result<std::optional<QByteArray>>;
    m_cancelled = false;
    if (!QFileInfo::exists(m_path))
        return R::ok(std::nullopt);
    auto bytes = readFile(m_path);
    if (!bytes)
        return R::fail(bytes.error());
    bool otherEntry = false;
    auto key = unwrap(bytes.value(), name, &otherEntry);
    if (!key)
        return R::fail(key.error());
    if (otherEntry)
        return R::ok(std::nullopt);
    return R::ok(key.value());
}

// The file is created in the last step that can fail, so a refused passphrase or a failed
// derivation leaves nothing on disk. The early existence check spares the user a pointless
// question; the link in writeNewFile settles a race.
Result<void> KeyFileSecretStore::write(const QString& name, const QByteArray& data)
{
    using R = Result<void>;
    m_cancelled = false;
    if (QFileInfo::exists(m_path))
        return R::fail(QStringLiteral("密钥文件 %1 已存在，不会覆盖").arg(m_path));
    if (!m_source)
        return R::fail(QStringLiteral("没有询问口令的方式"));
    PassphraseRequest request;
    request.purpose = PassphraseRequest::Purpose::Create;
    request.keyFile = m_path;
    auto passphrase = m_source(request);
    if (!passphrase) {
        m_cancelled = passphrase.error() == keyfile::kPassphraseCancelled;
        return R::fail(passphrase.error());
    }
    QByteArray secret = std::move(passphrase).value();
    // A source can be any function, and fileSource does not apply these rules. unwrap leaves them
    // out, so a stricter rule would not lock out existing files.
    if (const QString problem = keyfile::newPassphraseProblem(secret); !problem.isEmpty()) {
        crypto::wipe(secret);
        return R::fail(problem);
    }
    // A fresh salt gives each file its own wrapping key even when the passphrase is the same.
    auto salt = crypto::randomBytes(kSaltSize);
    if (!salt) {
        crypto::wipe(secret);
        return R::fail(salt.error());
    }
    auto derived = crypto::scrypt(secret, salt.value(), m_params.n, m_params.r, m_params.p, crypto::kKeySize);
    crypto::wipe(secret);
    if (!derived)
        return R::fail(derived.error());
    QByteArray wrappingKey = std::move(derived).value();
    // Name, parameters and salt must be the values stored in the JSON below, because unwrap
    // rebuilds the bound data from there. m_params has to lie within the limits of parseHeader,
    // through which the file is read again.
    auto wrapped = crypto::sealBytes(wrappingKey, data, boundData(name, m_params, salt.value()));
    if (!wrapped) {
        crypto::wipe(wrappingKey);
        return R::fail(wrapped.error());
    }
    // Doubles hold the permitted values exactly (N is at most 2^22), so they pass the whole-number
    // test when read back.
    QJsonObject kdf{{QStringLiteral("name"), kKdf},
                    {QStringLiteral("N"), double(m_params.n)},
                    {QStringLiteral("r"), double(m_params.r)},
                    {QStringLiteral("p"), double(m_params.p)},
                    {QStringLiteral("salt"), QString::fromLatin1(salt->toBase64())}};
    QJsonObject o{{QStringLiteral("format"), kFormat},
                  {QStringLiteral("version"), kVersion},
                  {QStringLiteral("entry"), name},
                  {QStringLiteral("kdf"), kdf},
                  {QStringLiteral("cipher"), kCipher},
                  {QStringLiteral("wrapped"), QString::fromLatin1(wrapped->toBase64())}};
    if (auto w = writeNewFile(m_path, QJsonDocument(o).toJson(QJsonDocument::Indented)); !w) {
        crypto::wipe(wrappingKey);
        return w;
    }
    // Remembered only once the file exists; a failed write keeps the key remembered before.
    crypto::wipe(m_wrappingKey);
    m_wrappingKey = wrappingKey;
    m_wrappingSalt = salt.value();
    m_wrappingParams = m_params;
    return R::ok();
}

// Needs no passphrase. A missing file, or one whose header names another entry, counts as success
// and nothing is deleted; a header that cannot be read does not hold the deletion back.
Result<void> KeyFileSecretStore::remove(const QString& name)
{
    if (!QFileInfo::exists(m_path))
        return Result<void>::ok();
    auto header = keyfile::readHeader(m_path);
    if (header && header->entry != name)
        return Result<void>::ok();
    if (!QFile::remove(m_path))
        return Result<void>::fail(QStringLiteral("无法删除密钥文件 %1").arg(m_path));
    crypto::wipe(m_wrappingKey);
    return Result<void>::ok();
}

// ---- choosing and moving

namespace keystore {

Place choosePlace(bool keyFileExists, bool secretServiceAnswers)
{
    if (keyFileExists)
        return Place::KeyFile;
    return secretServiceAnswers ? Place::Keyring : Place::KeyFile;
}

// Creates nothing itself: the key file store may be given a path where no file exists until write.
// An existing file is chosen without looking at its content, so damage shows up at the first read.
std::shared_ptr<SecretStore> open(const QString& dataDir, PassphraseSource source)
{
    const QString path = keyfile::pathIn(dataDir);
    const bool fileExists = QFileInfo::exists(path);
    // the bus is asked only when there is no key file
    if (choosePlace(fileExists, !fileExists && sessionbus::secretServiceAnswers()) == Place::Keyring)
        return std::make_shared<KeychainSecretStore>();
    return std::make_shared<KeyFileSecretStore>(path, std::move(source));
}

Result<void> move(SecretStore& from, SecretStore& to, const QString& name)
{
    using R = Result<void>;
    auto old = from.read(name);
    if (!old)
        return R::fail(QStringLiteral("无法从%1读取数据库密钥：%2").arg(from.displayName(), old.error()));
    if (!old.value())
        return R::fail(QStringLiteral("%1中没有数据库密钥，没有可移动的密钥").arg(from.displayName()));
    QByteArray key = *old.value();
    struct Wipe { QByteArray& b; ~Wipe() { crypto::wipe(b); } } wipeKey{key};

    auto there = to.read(name);
    if (!there)
        return R::fail(QStringLiteral("无法检查%1：%2").arg(to.displayName(), there.error()));
    // The same key already in the new place is no conflict: writing is skipped and just the
    // deletion remains. This lets moveToKeyring be run again after its deletion failed.
    if (there.value() && *there.value() != key)
        return R::fail(QStringLiteral("%1中已有另一把数据库密钥，未做任何改动").arg(to.displayName()));
    if (!there.value()) {
        if (auto w = to.write(name, key); !w)
            return R::fail(QStringLiteral("无法把数据库密钥写入%1：%2（原密钥未动）").arg(to.displayName(), w.error()));
        // Reads through the store again instead of trusting the result of write. A new key file is
        // thereby parsed and decrypted once before the old entry goes.
        auto back = to.read(name);
        if (!back || !back.value() || *back.value() != key)
            return R::fail(QStringLiteral("写入%1的密钥读回不一致（%2），原密钥未动")
                               .arg(to.displayName(), back ? QStringLiteral("内容不同") : back.error()));
    }
    // If this last step fails, both places hold the key.
    if (auto r = from.remove(name); !r)
        return R::fail(QStringLiteral("密钥已保存到%1，但无法从%2中删除：%3").arg(to.displayName(), from.displayName(), r.error()));
    return R::ok();
}

// Both checks come before the source can be asked, so the user is not made to invent a passphrase
// for a move that cannot start.
Result<void> moveToKeyFile(const QString& dataDir, PassphraseSource source)
{
    const QString path = keyfile::pathIn(dataDir);
    if (QFileInfo::exists(path))
        return Result<void>::fail(QStringLiteral("密钥文件 %1 已存在，数据库密钥已在密钥文件中").arg(path));
    if (!sessionbus::secretServiceAnswers())
        return Result<void>::fail(QStringLiteral("没有可用的系统密钥库，无法从中取出数据库密钥"));
    KeychainSecretStore keyring;
    KeyFileSecretStore file(path, std::move(source));
    return move(keyring, file, QString::fromLatin1(DatabaseHelper::kKeyName));
}

// Here the source is asked to unlock, when move reads the file. A wrong or cancelled passphrase
// ends the move before the keyring is touched.
Result<void> moveToKeyring(const QString& dataDir, PassphraseSource source)
{
    const QString path = keyfile::pathIn(dataDir);
    if (!QFileInfo::exists(path))
        return Result<void>::fail(QStringLiteral("没有密钥文件 %1，数据库密钥不在密钥文件中").arg(path));
    if (!sessionbus::secretServiceAnswers())
        return Result<void>::fail(QStringLiteral("没有可用的系统密钥库，密钥保留在密钥文件中"));
    KeyFileSecretStore file(path, std::move(source));
    KeychainSecretStore keyring;
    return move(file, keyring, QString::fromLatin1(DatabaseHelper::kKeyName));
}

// Looks in the same order as open, file first and then the keyring, and has to stay in step with
// choosePlace. It reads just the header, so it asks for no passphrase.
QString describe(const QString& dataDir)
{
    const QString path = keyfile::pathIn(dataDir);
    if (QFileInfo::exists(path)) {
        auto header = keyfile::readHeader(path);
        if (!header)
            return QStringLiteral("数据库密钥在密钥文件 %1 中，但无法读取该文件：%2").arg(path, header.error());
        return QStringLiteral("数据库密钥在密钥文件 %1 中（scrypt N=%2, r=%3, p=%4）")
            .arg(path).arg(header->params.n).arg(header->params.r).arg(header->params.p);
    }
    if (sessionbus::secretServiceAnswers())
        return QStringLiteral("数据库密钥在系统密钥库中（qor-database-key）");
    return QStringLiteral("没有可用的系统密钥库，也没有密钥文件；首次保存加密数据时将创建密钥文件 %1").arg(path);
}

} // namespace keystore
