/*
 * Records jobs, their transactions and batches of task rows in an SQLite file. Job events are
 * queued in m_pending, and flush() writes the queue in one transaction, driven by a short timer,
 * by a load or, for a transaction's first report, at once. Later news of a transaction enters
 * through settle(), and settleRuns() then decides the runs that were left unconfirmed. open()
 * comes first and marks what dead program runs left unfinished; close() does the same for this
 * program run and gives up its lock file last.
 */
#include "utils/run_journal.h"

#include "utils/exit_cleanup.h"
#include "utils/notices.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <sqlite3.h>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString sqlError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// IF NOT EXISTS leaves an existing table as it is, so a column added here would not reach an older
// file; new columns belong in kAddedColumns. The id is the table's rowid, which is what flush()
// reads back after an insert. The partial index runs_open holds just the runs without an outcome,
// which keeps the search for them short in a long history.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS runs("
    " id INTEGER PRIMARY KEY,"
    " source TEXT NOT NULL, kind TEXT NOT NULL, method TEXT NOT NULL, chain TEXT NOT NULL,"
    " walletName TEXT NOT NULL, walletAddress TEXT NOT NULL,"
    " arguments TEXT NOT NULL,"       // the non-secret arguments, one per line
    " started INTEGER NOT NULL,"      // ms since the epoch
    " ended INTEGER,"                 // NULL while running or when cut off
    " outcome TEXT,"                  // NULL while running
    " reason TEXT NOT NULL DEFAULT '',"
    " session TEXT NOT NULL DEFAULT '')", // the program run that wrote it (its lock file tells if it lives)
    "CREATE TABLE IF NOT EXISTS hashes(run INTEGER NOT NULL, hash TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS hashes_run ON hashes(run)",
    "CREATE INDEX IF NOT EXISTS runs_open ON runs(id) WHERE outcome IS NULL",
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)",
    // Batches of task rows, every row written when the batch starts (run: the row's latest job).
    "CREATE TABLE IF NOT EXISTS batches(id INTEGER PRIMARY KEY, session TEXT NOT NULL, source TEXT NOT NULL,"
    " family INTEGER NOT NULL, started INTEGER NOT NULL,"
    " state TEXT NOT NULL DEFAULT 'running')", // running, done, stopped, cutOff, resumed, dismissed
    "CREATE TABLE IF NOT EXISTS batch_rows(batch INTEGER NOT NULL, position INTEGER NOT NULL, serialNum INTEGER,"
    " walletName TEXT, walletAddress TEXT, row TEXT NOT NULL, run INTEGER, PRIMARY KEY(batch, position))",
};

// Columns added after the first journals were written: a journal that lacks one gets it (its rows keep
// everything they held; the new columns are NULL in them).
struct AddedColumn {
    const char* table;
    const char* column;
    // The whole column clause as ALTER TABLE takes it, with the name repeated.
    const char* definition;
};
// The new columns must allow NULL, because the rows already in the table get no value for them.
const AddedColumn kAddedColumns[] = {
    {"runs", "job", "job INTEGER"}, // the job's number in its program run (session)
    {"hashes", "kind", "kind TEXT"},
    {"hashes", "nonce", "nonce INTEGER"},
    {"hashes", "chainId", "chainId INTEGER"},
    {"hashes", "fromAddress", "fromAddress TEXT"}, // lower case
    {"hashes", "status", "status TEXT"},           // txStatusName(); NULL in journals older than statuses
    {"hashes", "replaces", "replaces TEXT"},
    {"hashes", "block", "block INTEGER"},
    {"hashes", "fees", "fees TEXT"},
};
// Indexes on added columns: made once the columns exist.
const char* const kLateSchema[] = {
    "CREATE INDEX IF NOT EXISTS hashes_hash ON hashes(hash)",
    "CREATE INDEX IF NOT EXISTS hashes_nonce ON hashes(fromAddress, nonce) WHERE nonce IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS runs_unconfirmed ON runs(id) WHERE outcome='unconfirmed'",
};

// The order must be that of kStatements, since the enumerator is the index into both that array
// and the cache of prepared statements.
enum Stmt { insertRun, insertHash, endRun, updateOwnHash, updateHashEverywhere, stmtCount };
// endRun touches only a run without an outcome, so the first end recorded for a run stands. The
// two hash updates differ in reach: one changes the row of a single run, the other each row that
// holds the hash.
const char* const kStatements[stmtCount] = {
    "INSERT INTO runs(session,source,kind,method,chain,walletName,walletAddress,arguments,started,job)"
    " VALUES(?,?,?,?,?,?,?,?,?,?)",
    "INSERT INTO hashes(run,hash,kind,nonce,chainId,fromAddress,status,replaces,block,fees)"
    " VALUES(?,?,?,?,?,?,?,?,?,?)",
    "UPDATE runs SET ended=?, outcome=?, reason=? WHERE id=? AND outcome IS NULL",
    "UPDATE hashes SET status=?, block=? WHERE run=? AND hash=?",
    "UPDATE hashes SET status=?, block=? WHERE hash=?",
};

const QString kRevertedReason = QStringLiteral("交易失败(reverted)，tx hash：");
// The start of the reason of a run failed because the node stopped knowing its transaction while the
// nonce stayed unused: such a run is still watched, since the transaction may yet be mined.
const QString kLostReason = QStringLiteral("交易已丢弃：节点已多轮查不到该交易");

// "dropped" counts as settled because it can decide a run, but it is not mined: isMined() is the
// narrower test, for transactions that are in a block and have used up their nonce.
bool isSettled(const QString& status)
{
    return status == QLatin1String("success") || status == QLatin1String("reverted") || status == QLatin1String("dropped");
}
bool isMined(const QString& status) { return status == QLatin1String("success") || status == QLatin1String("reverted"); }

// read() fetches these columns by position, so a new one goes at the end and needs its own index
// there.
const char* const kColumns =
    "SELECT id,source,kind,method,chain,walletName,walletAddress,arguments,started,ended,outcome,reason FROM runs";

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when this
// function returns. An empty text is stored as '' and not as NULL, which the NOT NULL columns rely
// on.
void bindText(sqlite3_stmt* s, int i, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString interruptedReason() { return QStringLiteral("程序在任务运行时退出，任务被中断"); }

// Sets the file readable and writable by its owner only.
void ownerOnly(const QString& path)
{
#ifdef Q_OS_UNIX
    // Creating the file with mode 0600 means a new file is not open to others even for a moment;
    // the chmod below brings an existing file to the same mode.
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    ::chmod(p.constData(), 0600);
#else
    if (!QFileInfo::exists(path)) {
        QFile f(path);
        (void)f.open(QIODevice::WriteOnly);
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

} // namespace

// ---- scrubbing -----------------------------------------------------------------

namespace runjournal {

// Works in two passes. The first hides 16 or more hex digits that follow a word such as "key" or
// "password" within 12 characters, whatever keep says: "key: 0123456789abcdef" becomes "key:
// [hidden]". The second hides each remaining stand-alone run of exactly 64 hex digits, the length
// of a private key, unless keep lists it, since a transaction hash has the same form.
QString scrubSecrets(const QString& text, const QSet<QString>& keep)
{
    static const QRegularExpression labelled(
        QStringLiteral("((?:private|priv|secret|passphrase|password|mnemonic|key|私钥|密钥|助记词)[^0-9a-fA-F\\n]{0,12}?)"
                       "(0x)?[0-9a-fA-F]{16,}"),
        QRegularExpression::CaseInsensitiveOption);
    // The look-around on both sides demands exactly 64 digits, so longer hex data does not match
    // in part.
    static const QRegularExpression bare(QStringLiteral("(?<![0-9a-fA-F])(?:0x)?[0-9a-fA-F]{64}(?![0-9a-fA-F])"));
    QString out = text;
    out.replace(labelled, QStringLiteral("\\1[hidden]"));
    QString result;
    qsizetype last = 0;
    auto it = bare.globalMatch(out);
    while (it.hasNext()) {
        const auto m = it.next();
        QString value = m.captured(0);
        // Compared with a 0x prefix, so the hashes in keep must carry one.
        if (!value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            value.prepend(QLatin1String("0x"));
        bool kept = false;
        for (const QString& k : keep)
            kept = kept || k.compare(value, Qt::CaseInsensitive) == 0;
        if (kept)
            continue;
        result += QStringView(out).mid(last, m.capturedStart(0) - last);
        result += QLatin1String("[hidden]");
        last = m.capturedEnd(0);
    }
    // A replaced match ends at position 64 or later, so 0 means that nothing was hidden by the
    // second pass.
    if (last == 0)
        return out;
    result += QStringView(out).mid(last);
    return result;
}

QString scrubArgument(const QString& keyValue)
{
    static const QRegularExpression secretName(
        QStringLiteral("(private|privkey|pkey|secret|passphrase|password|mnemonic|apikey|api_key|api$|dctoken|私钥|密钥|助记词)"),
        QRegularExpression::CaseInsensitiveOption);
    // Arguments are stored one per line and split at the line breaks when read, so a break inside
    // one would turn it into two.
    QString flat = keyValue;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const qsizetype eq = flat.indexOf(QLatin1Char('='));
    // A telling name hides the whole value, whatever its form: "password=abc" becomes
    // "password=[hidden]". The match sees only the part before the equals sign, so "api$" means a
    // name that ends in api. Text without a name falls through to the pattern search.
    if (eq > 0 && secretName.match(QStringView(flat).left(eq)).hasMatch())
        return flat.left(eq) + QStringLiteral("=[hidden]");
    return scrubSecrets(flat);
}

} // namespace runjournal

// ---- the journal -----------------------------------------------------------------------------------

RunJournal& RunJournal::instance()
{
    // This instance is not destroyed, so its orderly end depends on the aboutToQuit connection
    // made in install().
    static RunJournal* j = new RunJournal;
    return *j;
}

RunJournal::RunJournal(QObject* parent) : QObject(parent)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(10);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        if (auto r = flush(); !r)
            Notices::console(QStringLiteral("journal: ") + r.error());
    });
}

RunJournal::~RunJournal()
{
    // Another journal may have become the sink since; that one must stay registered.
    if (jobEvents::sink() == this)
        jobEvents::setSink(nullptr);
    close();
}

Result<void> RunJournal::install(const QString& dataDir)
{
    const QString path = QDir(dataDir).filePath(fileName());
    auto r = open(path);
    if (!r && QFileInfo::exists(path)) {
        // A damaged file is kept aside for the user; the journal goes on in a new one.
        const QString aside = path + QStringLiteral(".broken-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        Notices::console(QStringLiteral("journal: %1; kept as %2, starting a new journal").arg(r.error(), aside));
        if (QFile::rename(path, aside)) {
            // The side files belong to the database by name. Left behind, they would lie next to
            // the new file under the names SQLite expects for it. If the first rename fails, the
            // error from the first open is what the caller gets.
            for (const char* suffix : {"-wal", "-shm"})
                QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
            r = open(path);
        }
    }
    if (!r)
        return r;
    jobEvents::setSink(this);
    // The unique connection keeps a repeated install() from adding a second close(). After
    // closing, m_db is null and the event methods ignore or drop what still arrives.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &RunJournal::close, Qt::UniqueConnection);
    return r;
}

Result<void> RunJournal::exec(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const QString e = err ? QString::fromUtf8(err) : sqlError(m_db);
        sqlite3_free(err);
        return Result<void>::fail(e);
    }
    return Result<void>::ok();
}

// Prepares a statement at first use and keeps it until close(). Each call resets it and clears its
// values, so a caller must be done with one use before asking for the same statement again.
Result<sqlite3_stmt*> RunJournal::stmt(int which)
{
    if (m_stmts.size() < stmtCount)
        m_stmts.assign(stmtCount, nullptr);
    sqlite3_stmt*& s = m_stmts[which];
    if (!s && sqlite3_prepare_v3(m_db, kStatements[which], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        return Result<sqlite3_stmt*>::fail(sqlError(m_db));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return Result<sqlite3_stmt*>::ok(s);
}

// From BEGIN IMMEDIATE to COMMIT everything is one transaction that takes the write lock at the
// start. Two programs that start together therefore migrate and mark runs one after the other, the
// second waiting for up to the 2 seconds of the busy timeout. A failure that goes through fail()
// leaves the journal closed.
Result<void> RunJournal::open(const QString& path)
{
    close();
    m_path = path;
    m_cutOff = 0;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Created readable by the user only; SQLite gives its -wal and -shm files the mode of the database.
    ownerOnly(path);
    for (const char* suffix : {"-wal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            ownerOnly(path + QLatin1String(suffix));

    auto fail = [this, &path](const QString& what) {
        const QString e = QStringLiteral("cannot open the journal %1: %2").arg(path, what);
        close();
        return Result<void>::fail(e);
    };
    // SQLite normally supplies a handle even when opening fails; it carries the message and still
    // has to be closed, which fail() does. A null handle means that there was no memory for one.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return fail(m_db ? sqlError(m_db) : QStringLiteral("out of memory"));
    sqlite3_busy_timeout(m_db, 2000);
    // Every commit reaches the file at once (a killed program loses nothing committed); the disk sync
    // is left to the checkpoints, so writing never waits for the disk.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"})
        if (auto r = exec(pragma); !r)
            return fail(r.error());
    if (auto r = exec("BEGIN IMMEDIATE"); !r)
        return fail(r.error());
    for (const char* sql : kSchema)
        if (auto r = exec(sql); !r) {
            // The first error is the one to report; isOk() merely uses the result, which may not
            // be dropped.
            exec("ROLLBACK").isOk();
            return fail(r.error());
        }
    if (auto r = migrate(); !r) {
        exec("ROLLBACK").isOk();
        return fail(r.error());
    }
    // This program run holds a lock file for as long as the journal is open.
    m_session = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch(), 0, 36);
    m_lock = std::make_unique<QLockFile>(lockPath(m_session));
    // With 0 the lock does not go stale by age, so a program that runs for days still counts as
    // alive.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0))
        m_lock.reset();
    else
        exitcleanup::add(m_lock->fileName()); // a signal that ends the program takes it along
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE key='cutOffAtQuit'", -1, &s, nullptr);
        // Starts from the number the last orderly close() left behind; the runs found abandoned
        // below are added. With 3 left behind and 2 found, the notice speaks of 5.
        if (s && sqlite3_step(s) == SQLITE_ROW)
            m_cutOff = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        // Runs that never ended, of program runs that are gone: killed while their jobs ran. A program
        // run that still lives (a second window) keeps its runs.
        QStringList gone;
        // The sessions are collected first and marked after this query is finalized, so the runs
        // are not changed while they are being read.
        sqlite3_prepare_v2(m_db, "SELECT DISTINCT session FROM runs WHERE outcome IS NULL", -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            const QString session = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            QLockFile probe(lockPath(session));
            probe.setStaleLockTime(0); // alive is alive, however long it has run
            // A lock that can be taken has no living owner. An empty session, the column's
            // default, names no program run that could be asked and counts as gone.
            if (session.isEmpty() || probe.tryLock(0)) {
                gone << session;
                probe.unlock();
            }
        }
        sqlite3_finalize(s);
        // The 0 stores no end time, because nobody knows when the killed program stopped.
        for (const QString& session : gone)
            m_cutOff += markOpenRunsInterrupted(session, 0, interruptedReason());
    }
    markBatchesCutOff();
    removeStaleLocks();
    // Removed in the same transaction that read it: the count is reported once, and a rollback
    // keeps it for the next start.
    exec("DELETE FROM meta WHERE key='cutOffAtQuit'").isOk();
    if (auto r = exec("COMMIT"); !r) {
        exec("ROLLBACK").isOk();
        return fail(r.error());
    }
    return Result<void>::ok();
}

void RunJournal::removeStaleLocks()
{
    // The lock files of program runs that are gone (killed with -9, or by a power cut) are removed once
    // their runs have been marked above; those of programs that still run are kept.
    const QFileInfo journal(m_path);
    // The pattern fits the names that lockPath() builds, so the two must change together.
    const QStringList locks = journal.dir().entryList({journal.fileName() + QStringLiteral(".*.lock")}, QDir::Files);
    for (const QString& name : locks) {
        const QString path = journal.dir().filePath(name);
        if (m_lock && path == m_lock->fileName())
            continue;
        QLockFile probe(path);
        probe.setStaleLockTime(0);
        if (probe.tryLock(0))
            probe.unlock(); // taken over from a dead holder, and removed
    }
}

// Every program run has to derive the same name from a session, since probing this file is how one
// finds out whether another lives. For the journal runs.db and session 4711-100 the file is
// runs.db.4711-100.lock.
QString RunJournal::lockPath(const QString& session) const
{
    return m_path + QStringLiteral(".") + (session.isEmpty() ? QStringLiteral("none") : session) + QStringLiteral(".lock");
}

bool RunJournal::hasColumn(const char* table, const char* column)
{
    sqlite3_stmt* s = nullptr;
    bool found = false;
    // A table name cannot be bound as a parameter, so it is put into the text; it has to come from
    // the constants above. Column 1 of each result row is the column's name.
    const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ")";
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &s, nullptr) == SQLITE_OK)
        while (!found && sqlite3_step(s) == SQLITE_ROW)
            found = qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), column) == 0;
    sqlite3_finalize(s);
    return found;
}

// Runs inside the transaction of open(), so an error undoes all of it. Adding a column that exists
// is an error in SQLite, hence the check before each ALTER TABLE; on an up-to-date file nothing is
// altered.
Result<void> RunJournal::migrate()
{
    for (const AddedColumn& c : kAddedColumns)
        if (!hasColumn(c.table, c.column))
            if (auto r = exec((QByteArray("ALTER TABLE ") + c.table + " ADD COLUMN " + c.definition).constData()); !r)
                return r;
    for (const char* sql : kLateSchema)
        if (auto r = exec(sql); !r)
            return r;
    return Result<void>::ok();
}

// Ends all open runs of a session in two steps and returns how many it changed. The first step
// takes the runs whose latest stored transaction is still in flight and is not an approval; the
// second gives outcome to whatever is still open. The order matters, because the second step would
// otherwise claim the in-flight runs too. With three open runs, one of them in flight, the result
// is 1 + 2 = 3. An endedMs of 0 stores NULL.
int RunJournal::markOpenRunsInterrupted(const QString& session, qint64 endedMs, const QString& reason,
                                        const char* outcome)
{
    // A run whose own transaction was sent and not seen mined is not merely interrupted: the transaction
    // may still land. It ends unconfirmed, naming the hash, and is watched like any other.
    QList<std::pair<qint64, QString>> unconfirmed;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT r.id, h.hash FROM runs r JOIN hashes h ON h.rowid ="
                           " (SELECT MAX(rowid) FROM hashes WHERE run=r.id)"
                           " WHERE r.outcome IS NULL AND r.session=? AND h.status IN ('pending','unconfirmed')"
                           " AND IFNULL(h.kind,'') <> 'approval'",
                           -1, &s, nullptr)
        == SQLITE_OK) {
        bindText(s, 1, session);
        while (sqlite3_step(s) == SQLITE_ROW)
            unconfirmed.append({sqlite3_column_int64(s, 0),
                                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)))});
    }
    sqlite3_finalize(s);
    s = nullptr;
    int marked = 0;
    for (const auto& [run, hash] : unconfirmed) {
        if (sqlite3_prepare_v2(m_db, "UPDATE runs SET outcome='unconfirmed', reason=?, ended=? WHERE id=?", -1, &s,
                               nullptr)
            != SQLITE_OK)
            break;
        bindText(s, 1, reason + QStringLiteral("；交易已发送但未确认，txHash:") + hash);
        if (endedMs > 0)
            sqlite3_bind_int64(s, 2, endedMs);
        else
            sqlite3_bind_null(s, 2);
        sqlite3_bind_int64(s, 3, run);
        if (sqlite3_step(s) == SQLITE_DONE)
            ++marked;
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (sqlite3_prepare_v2(m_db, "UPDATE runs SET outcome=?, reason=?, ended=? WHERE outcome IS NULL AND session=?",
                           -1, &s, nullptr) != SQLITE_OK)
        return marked;
    // SQLITE_STATIC makes no copy, so outcome has to stay valid until the statement is finalized;
    // the callers here pass literals.
    sqlite3_bind_text(s, 1, outcome, -1, SQLITE_STATIC);
    bindText(s, 2, reason);
    if (endedMs > 0)
        sqlite3_bind_int64(s, 3, endedMs);
    else
        sqlite3_bind_null(s, 3);
    bindText(s, 4, session);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    return marked + (rc == SQLITE_DONE ? sqlite3_changes(m_db) : 0);
}

// The order carries the meaning: queued events are written first, so jobs that did end are not
// taken for open ones; then the remaining runs and batches are marked, and the lock is released
// last. Freed earlier, the lock would let another program run take this session for dead while it
// is still writing. A second call finds m_db null and skips the database part.
void RunJournal::close()
{
    m_flushTimer.stop();
    if (m_db) {
        if (auto r = flush(); !r)
            Notices::console(QStringLiteral("journal: ") + r.error());
        // Jobs still running when the program ends are cut off too, and the next start says so; unless
        // the user stopped them on the way out, which is what they are then.
        const bool stopped = std::exchange(m_stopAtClose, false);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Stopping does not call back a transaction that was already sent: in both cases such a
        // run ends as unconfirmed and stays watched.
        const int open = stopped
                             ? markOpenRunsInterrupted(m_session, now, QStringLiteral("已被用户停止（停止并退出）"), "stopped")
                             : markOpenRunsInterrupted(m_session, now, QStringLiteral("程序退出时任务仍在运行，任务被中断"));
        // A batch still going is cut off too (the next start offers what it left), or stopped.
        sqlite3_stmt* cut = nullptr;
        // Only batches still marked as running change; one whose end was flushed above keeps its
        // state.
        if (sqlite3_prepare_v2(m_db, "UPDATE batches SET state=? WHERE state='running' AND session=?", -1, &cut,
                               nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(cut, 1, stopped ? "stopped" : "cutOff", -1, SQLITE_STATIC);
            bindText(cut, 2, m_session);
            sqlite3_step(cut);
        }
        sqlite3_finalize(cut);
        // The next open() reads this number into m_cutOff. Runs the user stopped are no surprise
        // and leave no notice.
        if (open > 0 && !stopped) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO meta(key,value) VALUES('cutOffAtQuit',?)", -1, &s,
                               nullptr);
            if (s) {
                sqlite3_bind_int(s, 1, open);
                sqlite3_step(s);
            }
            sqlite3_finalize(s);
        }
    }
    // Cached statements go before the connection: sqlite3_close_v2() would otherwise keep it alive
    // until the last of them is finalized.
    for (sqlite3_stmt* s : m_stmts)
        sqlite3_finalize(s);
    m_stmts.clear();
    if (m_db) {
        sqlite3_close_v2(m_db); // the last connection: the log is checkpointed into the file
        m_db = nullptr;
    }
    m_open.clear();
    m_pending.clear();
    m_rowOf.clear();
    m_batchOf.clear();
    if (m_lock)
        exitcleanup::remove(m_lock->fileName());
    m_lock.reset(); // removes the lock file
}

QString RunJournal::cutOffNotice(int n)
{
    return QStringLiteral("上一批任务被中断：%1 个任务在程序退出时未结束，已记为 interrupted（见“历史记录”）").arg(n);
}

void RunJournal::schedule()
{
    // A running timer is not restarted, so a steady stream of events cannot push the write back;
    // events that arrive within 10 ms of the first share its transaction.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void RunJournal::jobStarted(const JobStart& job)
{
    if (!m_db)
        return;
    OpenRun run;
    // A run has no row id until its start has been written, so hashes and the end refer to this
    // key instead. flush() translates it through m_rowOf once the row exists.
    run.run = ++m_lastKey;
    run.dryRun = job.isDryRun();
    m_open.insert(job.id, run);
    Pending p{Pending::start};
    p.run = run.run;
    p.job = job;
    // Scrubbed on the queued copy, before it can reach the file.
    for (QString& a : p.job.arguments)
        a = runjournal::scrubArgument(a);
    m_pending.push_back(std::move(p));
    schedule();
}

void RunJournal::jobLine(quint64, const QString&)
{
    // Output lines are never kept: what a job sent comes as transactions, how it ended as its end.
}

void RunJournal::jobTransaction(quint64 id, const JobTransaction& tx)
{
    // Reports for a job that is not open, because it has ended or its start was not recorded, are
    // ignored.
    auto it = m_open.find(id);
    if (it == m_open.end() || tx.hash.isEmpty())
        return;
    if (it->dryRun)
        return; // a transaction of a local fork: no chain knows it, nothing is to be followed or linked
    const QString hash = tx.hash.toLower();
    auto known = it->statuses.constFind(hash);
    if (known != it->statuses.constEnd() && *known == tx.status)
        return; // told twice
    // Worked out before the insert into statuses, which may invalidate the iterator.
    const bool firstWord = known == it->statuses.constEnd() && tx.sentByThisJob;
    // The job's own hashes are the exceptions that jobEnded() hands to scrubSecrets(), so they
    // stay readable in the reason.
    if (tx.sentByThisJob)
        it->hashes.insert(hash);
    it->statuses.insert(hash, tx.status);
    Pending p{Pending::hash};
    p.run = it->run;
    p.tx = tx;
    p.tx.hash = hash;
    m_pending.push_back(std::move(p));
    if (firstWord) {
        // Written ahead: the worker reports a transaction before it sends it and waits until this has
        // returned, so its hash and nonce are on disk before any node can have it.
        const auto r = flushDurably();
        // Keeps whether the latest write ahead reached the file, apart from the console message.
        m_keptAhead = r.isOk();
        if (!r)
            Notices::console(QStringLiteral("journal: ") + r.error());
        return;
    }
    schedule();
}

// SQLite refuses to change the synchronous setting inside a transaction, so it is raised before
// flush() begins its own and lowered after that has ended. The whole queue goes along, which also
// writes the start that the hash belongs to. The setting returns to NORMAL even when the flush
// fails.
Result<void> RunJournal::flushDurably()
{
    if (!m_db)
        return Result<void>::ok();
    // The commit waits for the disk this once (the other writes leave that to the checkpoints).
    exec("PRAGMA synchronous=FULL").isOk();
    auto r = flush();
    exec("PRAGMA synchronous=NORMAL").isOk();
    return r;
}

void RunJournal::jobEnded(quint64 id, JobOutcome outcome, const QString& reason)
{
    auto it = m_open.find(id);
    if (it == m_open.end())
        return;
    Pending p{Pending::end};
    p.run = it->run;
    if (it->dryRun && outcome == JobOutcome::unconfirmed)
        outcome = JobOutcome::fail; // nothing of a dry run is left to settle
    p.outcome = jobOutcomeName(outcome);
    // Scrubbed before it is shortened: a cut through a key could leave a piece too short for the
    // patterns to recognize. A reason of 5000 characters is then stored as an ellipsis and its
    // last 4000.
    p.text = runjournal::scrubSecrets(reason, it->hashes);
    if (p.text.size() > 4000) // a whole traceback: its end says most
        p.text = QStringLiteral("…") + p.text.right(4000);
    p.atMs = QDateTime::currentMSecsSinceEpoch();
    m_pending.push_back(std::move(p));
    // From here on, reports under this job id are ignored; the queued entry carries its own key
    // and does not need the open run.
    m_open.erase(it);
    schedule();
}

// Writes the queue in its order within one transaction, which either commits whole or is rolled
// back and kept for another try. The order is needed because a start must have its row id before
// its hashes and its end can refer to it. Signals go out after the commit with the queue already
// empty, so a listener may load runs at once: it sees the new rows, and the nested flush() has
// nothing to do.
Result<void> RunJournal::flush()
{
    m_flushTimer.stop();
    if (!m_db || m_pending.empty())
        return Result<void>::ok();
    if (auto r = exec("BEGIN"); !r)
        return r;
    QList<qint64> changed;
    QList<quint64> inserted; // keys given a row in this transaction
    QList<quint64> ended;
    QStringList settledHashes; // transactions whose status became final: they may settle other runs
    bool unconfirmedEnded = false;
    bool skip = false;
    QString error;
    for (const Pending& p : m_pending) {
        if (p.kind == Pending::batchStart || p.kind == Pending::batchEnd) {
            if (auto r = writeBatch(p); !r) {
                error = r.error();
                break;
            }
            continue;
        }
        // Row ids start at 1, so 0 is free to mean that no row is known.
        const qint64 row = p.kind == Pending::start ? 0 : m_rowOf.value(p.run);
        if (p.kind != Pending::start && row == 0)
            continue; // its start was never written
        auto s = stmt(p.kind == Pending::start ? insertRun : p.kind == Pending::hash ? insertHash : endRun);
        if (!s) {
            error = s.error();
            break;
        }
        sqlite3_stmt* q = s.value();
        switch (p.kind) {
        case Pending::start: {
            const JobStart& j = p.job;
            bindText(q, 1, m_session);
            bindText(q, 2, j.source);
            bindText(q, 3, j.kind);
            bindText(q, 4, j.method);
            bindText(q, 5, j.chain);
            bindText(q, 6, j.walletName);
            bindText(q, 7, j.walletAddress);
            bindText(q, 8, j.arguments.join(QLatin1Char('\n')));
            sqlite3_bind_int64(q, 9, (j.started.isValid() ? j.started : QDateTime::currentDateTime()).toMSecsSinceEpoch());
            sqlite3_bind_int64(q, 10, qint64(j.id));
            break;
        }
        // Tries the update first and inserts only when it changed no row: the first report of an
        // own transaction finds 0 rows and is inserted, a later one changes 1 row and sets skip. A
        // transaction the job did not send is updated wherever it is stored but not added to this
        // run. The breaks leave just the switch; error and skip are looked at after it.
        case Pending::hash: {
            const JobTransaction& t = p.tx;
            const QString status = txStatusName(t.status);
            // Known already (a later word on it): its status changes, in this run or, for the transaction
            // a speed-up or cancel replaces, wherever it is kept.
            auto u = stmt(t.sentByThisJob ? updateOwnHash : updateHashEverywhere);
            if (!u) {
                error = u.error();
                break;
            }
            sqlite3_stmt* up = u.value();
            bindText(up, 1, status);
            if (t.block >= 0)
                sqlite3_bind_int64(up, 2, t.block);
            else
                sqlite3_bind_null(up, 2);
            if (t.sentByThisJob) {
                sqlite3_bind_int64(up, 3, row);
                bindText(up, 4, t.hash);
            } else {
                bindText(up, 3, t.hash);
            }
            if (sqlite3_step(up) != SQLITE_DONE) {
                error = sqlError(m_db);
                break;
            }
            // Noted for the time after the commit, when runs that share this transaction's nonce
            // can be decided.
            if (isSettled(status))
                settledHashes << t.hash;
            if (!t.sentByThisJob || sqlite3_changes(m_db) > 0) {
                skip = true;
                break;
            }
            sqlite3_bind_int64(q, 1, row);
            bindText(q, 2, t.hash);
            bindText(q, 3, t.kind);
            // Nonce 0 is the first one of an address and therefore a real value; a negative number
            // means that it is unknown. For the chain id, 0 already means unknown.
            if (t.nonce >= 0)
                sqlite3_bind_int64(q, 4, t.nonce);
            else
                sqlite3_bind_null(q, 4);
            if (t.chainId > 0)
                sqlite3_bind_int64(q, 5, t.chainId);
            else
                sqlite3_bind_null(q, 5);
            // Stored in lower case because the searches for an address and nonce compare the text
            // exactly.
            bindText(q, 6, t.from.toLower());
            bindText(q, 7, status);
            bindText(q, 8, t.replaces.toLower());
            if (t.block >= 0)
                sqlite3_bind_int64(q, 9, t.block);
            else
                sqlite3_bind_null(q, 9);
            bindText(q, 10, t.fees);
            break;
        }
        case Pending::end:
            sqlite3_bind_int64(q, 1, p.atMs);
            bindText(q, 2, p.outcome);
            bindText(q, 3, p.text);
            sqlite3_bind_int64(q, 4, row);
            if (p.outcome == QLatin1String("unconfirmed"))
                unconfirmedEnded = true;
            break;
        }
        if (!error.isEmpty())
            break;
        // The update has done the work, so the insert is passed over, but the run still counts as
        // changed. Comparing with the last entry removes repeats in a row; the rest are sorted out
        // after the commit.
        if (skip) {
            skip = false;
            if (changed.isEmpty() || changed.last() != row)
                changed << row;
            continue;
        }
        if (sqlite3_step(q) != SQLITE_DONE) {
            error = sqlError(m_db);
            break;
        }
        qint64 id = row;
        if (p.kind == Pending::start) {
            id = sqlite3_last_insert_rowid(m_db);
            m_rowOf.insert(p.run, id);
            inserted << p.run;
            // Links the planned row to the job that ran it. The start of the batch stands earlier
            // in the queue or was written before, so its row id is known by now; a job outside a
            // batch finds none. A row that is run again points to its latest job.
            if (const qint64 batch = m_batchOf.value(p.job.batchId); batch > 0 && p.job.batchRow >= 0) {
                sqlite3_stmt* link = nullptr;
                if (sqlite3_prepare_v2(m_db, "UPDATE batch_rows SET run=? WHERE batch=? AND position=?", -1, &link, nullptr)
                    == SQLITE_OK) {
                    sqlite3_bind_int64(link, 1, id);
                    sqlite3_bind_int64(link, 2, batch);
                    sqlite3_bind_int(link, 3, p.job.batchRow);
                    if (sqlite3_step(link) != SQLITE_DONE)
                        error = sqlError(m_db);
                }
                sqlite3_finalize(link);
                if (!error.isEmpty())
                    break;
            }
        } else if (p.kind == Pending::end) {
            // Only noted here: if the commit fails, the next try needs the key's row id again.
            ended << p.run;
        }
        if (changed.isEmpty() || changed.last() != id)
            changed << id;
    }
    if (error.isEmpty()) {
        if (auto r = exec("COMMIT"); !r)
            error = r.error();
    }
    if (!error.isEmpty()) {
        exec("ROLLBACK").isOk();
        // These ids belonged to rows that the rollback has removed; the retry inserts the starts
        // again and gets new ones.
        for (quint64 key : inserted)
            m_rowOf.remove(key);
        // Kept for the next try; a journal that keeps failing gives up rather than grow without end.
        if (++m_failures >= 5 || m_pending.size() > 100000) {
            // Reached at the fifth failure in a row or with more than 100000 entries waiting; a
            // successful flush sets the count back to 0.
            m_pending.clear();
            m_failures = 0;
        } else {
            // Waits a second before trying again, so a database that is briefly locked is not
            // asked every few milliseconds.
            QTimer::singleShot(1000, this, [this] { schedule(); });
        }
        return Result<void>::fail(error);
    }
    m_failures = 0;
    m_pending.clear();
    for (quint64 key : ended)
        m_rowOf.remove(key);
    // Reports each run once, in the order of first change: 7, 8, 7 becomes 7, 8.
    QSet<qint64> seen;
    QList<qint64> ids;
    for (qint64 id : changed)
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    // A job's report on a transaction of an earlier, unconfirmed run (a speed-up or cancel tells what
    // became of the original) settles that run now.
    QSet<qint64> candidates;
    for (const QString& h : std::as_const(settledHashes))
        candidates.unite(runsSharingNonce(h));
    // Runs after the commit, so it also sees the runs that ended unconfirmed in this very flush.
    // Each verdict is then committed on its own.
    const QList<qint64> settled = candidates.isEmpty() ? QList<qint64>() : settleRuns(candidates);
    for (qint64 id : settled)
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    // The views hear of the changed rows first, then the jobs of this program run hear their final
    // outcome.
    emit runsChanged(ids);
    announceSettled(settled);
    if (unconfirmedEnded)
        emit unconfirmedWritten();
    return Result<void>::ok();
}

QList<RunRecord> RunJournal::loadRuns()
{
    return query(QString(), {});
}

QList<RunRecord> RunJournal::loadRuns(const QList<qint64>& ids)
{
    if (ids.isEmpty())
        return {};
    QStringList list;
    for (qint64 id : ids)
        list << QString::number(id);
    // read() cuts the list of ids out of this text again to select the hashes, so the clause must
    // keep its one pair of parentheses around the ids.
    return query(QStringLiteral(" WHERE id IN (%1)").arg(list.join(QLatin1Char(','))), ids);
}

std::optional<RunRecord> RunJournal::loadRun(qint64 id)
{
    const QList<RunRecord> r = loadRuns({id});
    if (r.isEmpty())
        return std::nullopt;
    return r.first();
}

QList<RunRecord> RunJournal::loadRecentRuns(int limit) { return query(QString(), {}, limit); }

void RunJournal::loadRunsInBackground(QObject* receiver, std::function<void(QList<RunRecord>)> done)
{
    if (!m_db)
        return;
    // The thread reads through its own connection, which sees committed rows but nothing of the
    // queue.
    if (auto r = flush(); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    const QByteArray path = QFile::encodeName(m_path);
    QPointer<QObject> guard(receiver);
    // The thread gets copies and does not touch the journal, which may be closed meanwhile. A
    // database that cannot be opened yields an empty list.
    QThread* thread = QThread::create([path, guard, done = std::move(done)] {
        sqlite3* db = nullptr;
        QList<RunRecord> runs;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            runs = read(db, QString(), false, -1);
        }
        sqlite3_close_v2(db);
        // The result travels to the application's thread, and the receiver is checked there just
        // before use; if it has been destroyed, done is not called. Nor is it called when the
        // journal was not open to begin with.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, done, runs = std::move(runs)]() mutable {
            if (guard)
                done(std::move(runs));
        }, Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

// Writes the queue first, so the result includes what was reported a moment ago. A failed write is
// logged and the rows already stored are returned. A negative limit means no limit.
QList<RunRecord> RunJournal::query(const QString& where, const QList<qint64>& ids, int limit)
{
    if (!m_db)
        return {};
    if (auto r = flush(); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    return read(m_db, where, !ids.isEmpty(), limit);
}

// Works on the connection it is given and on no member, which lets the background thread use it.
// It makes three queries: the runs, their transactions, and the replacements that link
// transactions of different runs.
QList<RunRecord> RunJournal::read(sqlite3* db, const QString& where, bool someRuns, int limit)
{
    QList<RunRecord> out;

    // Names repeat across many runs: share one string per distinct text.
    QHash<QByteArray, QString> interned;
    auto text = [&](sqlite3_stmt* s, int col, bool intern) {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        const int n = sqlite3_column_bytes(s, col);
        if (!p || n == 0)
            return QString();
        if (!intern)
            return QString::fromUtf8(p, n);
        // The lookup key borrows SQLite's buffer to save a copy. That buffer is valid only until
        // the next step, so the key that is inserted below is a real copy.
        const QByteArray key = QByteArray::fromRawData(p, n);
        auto it = interned.constFind(key);
        if (it != interned.constEnd())
            return it.value();
        const QString v = QString::fromUtf8(p, n);
        interned.insert(QByteArray(p, n), v);
        return v;
    };

    QByteArray sql = QByteArray(kColumns) + where.toUtf8() + " ORDER BY id DESC";
    if (limit >= 0)
        sql += " LIMIT " + QByteArray::number(limit);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) != SQLITE_OK) {
        Notices::console(QStringLiteral("journal: ") + sqlError(db));
        return out;
    }
    // The smallest id loaded bounds the hash query when there is a limit: the 20 newest runs 90
    // down to 71 fetch the hashes with run >= 71.
    qint64 lowest = std::numeric_limits<qint64>::max();
    while (sqlite3_step(s) == SQLITE_ROW) {
        RunRecord r;
        r.id = sqlite3_column_int64(s, 0);
        r.source = text(s, 1, true);
        r.kind = text(s, 2, true);
        r.method = text(s, 3, true);
        r.chain = text(s, 4, true);
        r.walletName = text(s, 5, true);
        r.walletAddress = text(s, 6, true);
        const QString args = text(s, 7, true);
        // Splitting an empty text would give a list with one empty argument instead of none.
        if (!args.isEmpty())
            r.arguments = args.split(QLatin1Char('\n'));
        r.startedMs = sqlite3_column_int64(s, 8);
        // A missing end time reads as 0, which timeText() shows as empty.
        r.endedMs = sqlite3_column_int64(s, 9);
        r.outcome = text(s, 10, true);
        r.reason = text(s, 11, true);
        lowest = std::min(lowest, r.id);
        out.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    if (out.isEmpty())
        return out;

    QByteArray hsql = "SELECT run,hash,kind,nonce,chainId,fromAddress,status,replaces,block,fees FROM hashes";
    // Takes the ids from between the parentheses: " WHERE id IN (4,9)" gives "4,9".
    if (someRuns)
        hsql += " WHERE run IN (" + where.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).toUtf8() + ")";
    else if (limit >= 0)
        hsql += " WHERE run >= " + QByteArray::number(lowest);
    // Both lists newest run first: walk them side by side.
    hsql += " ORDER BY run DESC, rowid";
    if (sqlite3_prepare_v2(db, hsql.constData(), -1, &s, nullptr) == SQLITE_OK) {
        qsizetype i = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const qint64 run = sqlite3_column_int64(s, 0);
            // Moves on to the first run that is not newer than the row's. With runs 9 and 7
            // loaded, a hash of run 8 moves to 7 and is passed over as it does not match, and the
            // next hash of run 7 finds its run in place. This depends on both queries sorting by
            // falling id.
            while (i < out.size() && out[i].id > run)
                ++i;
            if (i == out.size())
                break;
            if (out[i].id == run) {
                RunTransaction t;
                t.hash = text(s, 1, false);
                t.kind = text(s, 2, true);
                // SQLite reads NULL as 0, which is a valid nonce, so the missing value has to be
                // told apart by its type.
                t.nonce = sqlite3_column_type(s, 3) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 3);
                t.chainId = sqlite3_column_int64(s, 4);
                t.from = text(s, 5, true);
                t.status = text(s, 6, true);
                t.replaces = text(s, 7, false);
                t.block = sqlite3_column_type(s, 8) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 8);
                t.fees = text(s, 9, false);
                if (!out[i].hashes.contains(t.hash)) {
                    out[i].hashes << t.hash;
                    out[i].transactions << std::move(t);
                }
            }
        }
    }
    sqlite3_finalize(s);
    s = nullptr;
    // The chains: each replacement (few of them) under the hash it replaces, followed from every run's own
    // hashes.
    QHash<QString, QStringList> replacements;
    // Asks for all replacements and not just those of the loaded runs, because a speed-up or
    // cancel may have been sent by a run outside the selection.
    if (sqlite3_prepare_v2(db, "SELECT hash, replaces FROM hashes WHERE replaces IS NOT NULL AND replaces <> '' ORDER BY rowid",
                           -1, &s, nullptr)
        == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList& list = replacements[text(s, 1, false)];
            const QString h = text(s, 0, false);
            if (!list.contains(h))
                list << h;
        }
    sqlite3_finalize(s);
    if (!replacements.isEmpty())
        for (RunRecord& r : out) {
            // The queue starts with the run's own hashes and grows while it is walked, so
            // replacements of replacements are found too: if B replaces A and C replaces B, a run
            // holding A gets B, C. Known hashes are not added again, which ends a circle, and 256
            // entries bound the walk.
            QStringList queue = r.hashes;
            for (qsizetype i = 0; i < queue.size() && queue.size() < 256; ++i)
                for (const QString& next : replacements.value(queue[i]))
                    if (!queue.contains(next)) {
                        queue << next;
                        r.replacedBy << next;
                    }
        }
    return out;
}

// ---- transactions settled after their job ----------------------------------------------------------

QString RunRecord::chainText(const QString& arrow) const
{
    // The run's own hashes come first, then what replaced them.
    return (hashes + replacedBy).join(arrow);
}

namespace {
QString columnText(sqlite3_stmt* s, int col)
{
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(s, col)) : QString();
}
qint64 columnInt(sqlite3_stmt* s, int col, qint64 none)
{
    return sqlite3_column_type(s, col) == SQLITE_NULL ? none : sqlite3_column_int64(s, col);
}
// The columns of a RunTransaction, in the order transactionFrom() reads them.
const char* const kTransactionColumns = "hash,kind,nonce,chainId,fromAddress,status,replaces,block,fees";
// first is the index of the hash column: 0 when these columns stand alone, 1 after a run id, 2
// after an id and a chain.
RunTransaction transactionFrom(sqlite3_stmt* s, int first)
{
    RunTransaction t;
    t.hash = columnText(s, first);
    t.kind = columnText(s, first + 1);
    t.nonce = columnInt(s, first + 2, -1);
    t.chainId = columnInt(s, first + 3, 0);
    t.from = columnText(s, first + 4);
    t.status = columnText(s, first + 5);
    t.replaces = columnText(s, first + 6);
    t.block = columnInt(s, first + 7, -1);
    t.fees = columnText(s, first + 8);
    return t;
}
} // namespace

QList<RunTransaction> RunJournal::transactionsOf(qint64 run)
{
    QList<RunTransaction> out;
    sqlite3_stmt* s = nullptr;
    // Sorted by rowid, the list follows the order of recording; settleRuns() depends on that when
    // it looks for the last one.
    const QByteArray sql = QByteArray("SELECT ") + kTransactionColumns + " FROM hashes WHERE run=? ORDER BY rowid";
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, run);
        while (sqlite3_step(s) == SQLITE_ROW)
            out << transactionFrom(s, 0);
    }
    sqlite3_finalize(s);
    return out;
}

// Returns the transactions that compete with t: an address can have just one mined per nonce and
// chain, so the fate of one decides the others. A missing chain id is compared as 0, the value it
// is read back as. Without a nonce or sender there is nothing to compare, and the group is the
// rows with the same hash.
QList<RunTransaction> RunJournal::nonceGroup(const RunTransaction& t)
{
    QList<RunTransaction> out;
    sqlite3_stmt* s = nullptr;
    const bool byNonce = t.nonce >= 0 && !t.from.isEmpty();
    const QByteArray sql = QByteArray("SELECT ") + kTransactionColumns + " FROM hashes WHERE "
                           + (byNonce ? "fromAddress=? AND nonce=? AND IFNULL(chainId,0)=?" : "hash=?") + " ORDER BY rowid";
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &s, nullptr) == SQLITE_OK) {
        if (byNonce) {
            bindText(s, 1, t.from.toLower());
            sqlite3_bind_int64(s, 2, t.nonce);
            sqlite3_bind_int64(s, 3, t.chainId);
        } else {
            bindText(s, 1, t.hash);
        }
        QSet<QString> seen;
        while (sqlite3_step(s) == SQLITE_ROW) {
            RunTransaction member = transactionFrom(s, 0);
            if (!seen.contains(member.hash)) { // one hash may be kept by two runs (the one it replaces)
                seen.insert(member.hash);
                out << member;
            }
        }
    }
    sqlite3_finalize(s);
    return out;
}

// Finds the runs that news about one transaction can affect: those that hold the hash and those
// that hold another transaction with the same sender, nonce and chain. If run 12 sent A with nonce
// 5 and run 20 replaced it with B, asking for B gives 12 and 20. An unknown hash gives an empty
// set.
QSet<qint64> RunJournal::runsSharingNonce(const QString& hash)
{
    QSet<qint64> runs;
    QList<RunTransaction> rows;
    sqlite3_stmt* s = nullptr;
    const QByteArray sql = QByteArray("SELECT run,") + kTransactionColumns + " FROM hashes WHERE hash=?";
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &s, nullptr) == SQLITE_OK) {
        bindText(s, 1, hash.toLower());
        while (sqlite3_step(s) == SQLITE_ROW) {
            runs.insert(sqlite3_column_int64(s, 0));
            rows << transactionFrom(s, 1);
        }
    }
    sqlite3_finalize(s);
    for (const RunTransaction& t : std::as_const(rows)) {
        // Without nonce and sender no rivals can be found; the runs holding the hash itself are in
        // the set already.
        if (t.nonce < 0 || t.from.isEmpty())
            continue;
        if (sqlite3_prepare_v2(m_db, "SELECT DISTINCT run FROM hashes WHERE fromAddress=? AND nonce=? AND IFNULL(chainId,0)=?",
                               -1, &s, nullptr)
            == SQLITE_OK) {
            bindText(s, 1, t.from.toLower());
            sqlite3_bind_int64(s, 2, t.nonce);
            sqlite3_bind_int64(s, 3, t.chainId);
            while (sqlite3_step(s) == SQLITE_ROW)
                runs.insert(sqlite3_column_int64(s, 0));
        }
        sqlite3_finalize(s);
        s = nullptr;
    }
    return runs;
}

// Decides each given run from the stored statuses and returns the ids it changed; telling the
// listeners is left to the caller. The run's own deciding transaction counts first, then a mined
// rival with the same nonce, then a drop. A run for which none of these applies stays as it is.
// lost changes only the reason given for a drop.
QList<qint64> RunJournal::settleRuns(const QSet<qint64>& runs, bool lost)
{
    QList<qint64> settled;
    QList<qint64> ordered(runs.begin(), runs.end());
    // A set has no fixed order; sorted, the runs are settled and announced oldest first.
    std::sort(ordered.begin(), ordered.end());
    for (qint64 run : ordered) {
        sqlite3_stmt* s = nullptr;
        QString outcome, oldReason;
        if (sqlite3_prepare_v2(m_db, "SELECT outcome, reason FROM runs WHERE id=?", -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(s, 1, run);
            if (sqlite3_step(s) == SQLITE_ROW) {
                outcome = columnText(s, 0);
                oldReason = columnText(s, 1);
            }
        }
        sqlite3_finalize(s);
        // A run failed as lost stays open to a new verdict, as its transaction may still be mined.
        // Other finished runs are left alone.
        const bool failedLost = outcome == QLatin1String("fail") && oldReason.startsWith(kLostReason);
        if (outcome != QLatin1String("unconfirmed") && !failedLost)
            continue;
        const QList<RunTransaction> own = transactionsOf(run);
        const RunTransaction* deciding = nullptr;
        // Searches from the newest backwards, because an approval does not decide a run: of a swap
        // followed by an approval, the swap counts. A run holding nothing but approvals is not
        // judged.
        for (qsizetype i = own.size() - 1; i >= 0 && !deciding; --i)
            if (own[i].kind != QLatin1String("approval"))
                deciding = &own[i];
        if (!deciding)
            continue;
        const QList<RunTransaction> group = nonceGroup(*deciding);
        // Holds pointers into group, so group must not change while they are in use.
        QHash<QString, const RunTransaction*> byHash;
        for (const RunTransaction& t : group)
            byHash.insert(t.hash, &t);
        const RunTransaction& d = byHash.contains(deciding->hash) ? *byHash.value(deciding->hash) : *deciding;
        // Whether t replaces d, directly or through replacements of replacements.
        auto replacesDeciding = [&](const RunTransaction& t) {
            // Follows the links backwards: if C replaces B and B replaces d, the walk goes from C
            // to B and finds d there. A link that leads outside the group ends it, and 64 hops
            // bound a circle.
            const RunTransaction* cur = &t;
            for (int hops = 0; cur && !cur->replaces.isEmpty() && hops < 64; ++hops) {
                if (cur->replaces == d.hash)
                    return true;
                cur = byHash.value(cur->replaces);
            }
            return false;
        };
        QString newOutcome, reason;
        // The transaction itself is in a block, so its own status is the verdict and rivals no
        // longer matter.
        if (isMined(d.status)) {
            newOutcome = d.status == QLatin1String("success") ? QStringLiteral("success") : QStringLiteral("fail");
            if (newOutcome == QLatin1String("fail"))
                reason = kRevertedReason + d.hash;
        } else {
            // Looks for the rival that used the nonce; once there is one, the run's own
            // transaction cannot be mined any more.
            const RunTransaction* mined = nullptr;
            for (const RunTransaction& t : group)
                if (!mined && t.hash != d.hash && isMined(t.status))
                    mined = &t;
            if (mined && replacesDeciding(*mined)) {
                // A mined cancel means that the job's work was not done, so the run fails even
                // though the cancel itself succeeded.
                if (mined->kind == QLatin1String("cancel")) {
                    newOutcome = QStringLiteral("fail");
                    reason = QStringLiteral("已取消（替换交易 %1）").arg(mined->hash);
                } else if (mined->status == QLatin1String("success")) {
                    // A speed-up takes the place of the original, so its success is the run's
                    // success.
                    newOutcome = QStringLiteral("success");
                } else {
                    newOutcome = QStringLiteral("fail");
                    reason = kRevertedReason + mined->hash;
                }
            } else if (mined) {
                // The mined transaction has no recorded link to this one: something else used the
                // nonce.
                newOutcome = QStringLiteral("fail");
                reason = QStringLiteral("交易已被替换或丢弃：同一 nonce 的交易 %1 已上链，txHash:%2 未上链")
                             .arg(mined->hash, d.hash);
            } else if (d.status == QLatin1String("dropped")) {
                newOutcome = QStringLiteral("fail");
                // The lost text has to begin with kLostReason, because that start is what marks
                // the run for watching and for a later verdict. Without lost, a known nonce is
                // reported as used by another transaction, and without a nonce just the drop is
                // reported.
                if (lost && d.nonce >= 0)
                    reason = kLostReason + QStringLiteral("，nonce %1 未被使用，txHash:%2（之后上链则按其回执改判）")
                                               .arg(d.nonce)
                                               .arg(d.hash);
                else
                    reason = d.nonce >= 0
                             ? QStringLiteral("交易已被丢弃或替换：nonce %1 已被使用，txHash:%2 未上链").arg(d.nonce).arg(d.hash)
                             : QStringLiteral("交易已被丢弃：txHash:%1 未上链").arg(d.hash);
            }
        }
        // No verdict yet, for example while the transaction is pending, or the same one as before:
        // writing it again would announce the run a second time.
        if (newOutcome.isEmpty() || (newOutcome == outcome && reason == oldReason))
            continue;
        // The condition repeats the check made above, so a verdict written in between by another
        // program run is not overwritten. COALESCE keeps an end time that is already known;
        // instr(...)=1 means that the reason starts with the text.
        if (sqlite3_prepare_v2(m_db,
                               "UPDATE runs SET outcome=?, reason=?, ended=COALESCE(ended,?) WHERE id=? AND "
                               "(outcome='unconfirmed' OR (outcome='fail' AND instr(reason,?)=1))",
                               -1, &s, nullptr)
            == SQLITE_OK) {
            bindText(s, 5, kLostReason);
            bindText(s, 1, newOutcome);
            bindText(s, 2, reason);
            sqlite3_bind_int64(s, 3, QDateTime::currentMSecsSinceEpoch());
            sqlite3_bind_int64(s, 4, run);
            if (sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(m_db) > 0)
                settled << run;
        }
        sqlite3_finalize(s);
    }
    return settled;
}

// Job numbers count within one program run, so only runs of this session can be matched to a job.
// Those of earlier sessions are left to runsChanged().
void RunJournal::announceSettled(const QList<qint64>& runs)
{
    for (qint64 run : runs) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT session, job, outcome, reason FROM runs WHERE id=?", -1, &s, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_int64(s, 1, run);
            if (sqlite3_step(s) == SQLITE_ROW && columnText(s, 0) == m_session && sqlite3_column_type(s, 1) != SQLITE_NULL) {
                const quint64 job = quint64(sqlite3_column_int64(s, 1));
                const auto outcome = jobOutcomeFromName(columnText(s, 2));
                const QString reason = columnText(s, 3);
                // Released before the signal, so no query is open while slots run, which may call
                // the journal again. Set to null, the pointer makes the finalize below do nothing.
                sqlite3_finalize(s);
                s = nullptr;
                if (outcome)
                    emit JobSettlements::instance().settled(job, *outcome, reason);
            }
        }
        sqlite3_finalize(s);
    }
}

QList<qint64> RunJournal::settleTransaction(const QString& hash, TxStatus status, qint64 block)
{
    return settle(hash, status, block, false);
}

QList<qint64> RunJournal::settleLostTransaction(const QString& hash)
{
    // A lost transaction has no block, and the last argument selects the reason that keeps the run
    // under watch.
    return settle(hash, TxStatus::dropped, -1, true);
}

// Common path for news that arrives outside a job's own reports: store the status, find the runs
// concerned, decide them, then tell the listeners. Returns just the runs whose outcome changed.
QList<qint64> RunJournal::settle(const QString& hash, TxStatus status, qint64 block, bool lost)
{
    if (!m_db || hash.isEmpty())
        return {};
    // The transaction or the end of its run may still be queued; unwritten, the update below would
    // miss the row and the run would not be found as unconfirmed.
    if (auto r = flush(); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    const QString h = hash.toLower();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "UPDATE hashes SET status=?, block=? WHERE hash=?", -1, &s, nullptr) != SQLITE_OK)
        return {};
    bindText(s, 1, txStatusName(status));
    if (block >= 0)
        sqlite3_bind_int64(s, 2, block);
    else
        sqlite3_bind_null(s, 2);
    bindText(s, 3, h);
    sqlite3_step(s);
    sqlite3_finalize(s);
    const QSet<qint64> candidates = runsSharingNonce(h);
    const QList<qint64> settled = settleRuns(candidates, lost);
    // All candidates are reported, since the status of a transaction can change without changing
    // the outcome of its run. The settlement signal is kept for the runs that were decided.
    QList<qint64> changed(candidates.begin(), candidates.end());
    std::sort(changed.begin(), changed.end());
    if (!changed.isEmpty())
        emit runsChanged(changed);
    announceSettled(settled);
    return settled;
}

// Lists what still has to be looked up, each hash once. This covers transactions in flight of
// unconfirmed runs and, for runs failed as lost, the dropped ones as well, since those may yet be
// mined.
QList<WatchedTransaction> RunJournal::watchedTransactions()
{
    QList<WatchedTransaction> out;
    if (!m_db)
        return out;
    if (auto r = flush(); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    QSet<QString> seen;
    sqlite3_stmt* s = nullptr;
    const QByteArray sql = QByteArray("SELECT r.id, r.chain, ") + "h.hash,h.kind,h.nonce,h.chainId,h.fromAddress,h.status,h.replaces,h.block,h.fees"
                           " FROM runs r JOIN hashes h ON h.run=r.id WHERE (r.outcome='unconfirmed'"
                           " AND h.status IN ('pending','unconfirmed')) OR (r.outcome='fail' AND instr(r.reason,?)=1"
                           " AND h.status IN ('pending','unconfirmed','dropped')) ORDER BY r.id, h.rowid";
    QList<std::pair<WatchedTransaction, RunTransaction>> first;
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &s, nullptr) == SQLITE_OK) {
        bindText(s, 1, kLostReason);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const RunTransaction t = transactionFrom(s, 2);
            WatchedTransaction w{sqlite3_column_int64(s, 0), t.hash, t.nonce, t.chainId, t.from, columnText(s, 1)};
            // Marks a transaction already given up as dropped, so the caller can tell it from one
            // in flight.
            w.lost = t.status == QLatin1String("dropped");
            first.append({w, t});
        }
    }
    sqlite3_finalize(s);
    for (const auto& [w, t] : std::as_const(first)) {
        if (!seen.contains(w.hash)) {
            seen.insert(w.hash);
            out << w;
        }
        // The other transactions of its nonce (a speed-up or cancel of it): any of them may be the one mined.
        for (const RunTransaction& member : nonceGroup(t))
            if (!seen.contains(member.hash)
                && (member.status == QLatin1String("pending") || member.status == QLatin1String("unconfirmed"))) {
                seen.insert(member.hash);
                out << WatchedTransaction{w.run, member.hash, member.nonce, member.chainId, member.from, w.chain};
            }
    }
    return out;
}

// ---- batches ---------------------------------------------------------------------------------------

void RunJournal::batchStarted(const BatchPlan& plan)
{
    // Id 0 stands for no batch. The complete plan is queued at the start, so rows that did not get
    // their turn are still known after a crash.
    if (!m_db || plan.id == 0)
        return;
    Pending p{Pending::batchStart};
    p.plan = plan;
    m_pending.push_back(std::move(p));
    schedule();
}

void RunJournal::batchEnded(quint64 id, bool stopped)
{
    if (!m_db || id == 0)
        return;
    Pending p{Pending::batchEnd};
    p.plan.id = id;
    p.outcome = stopped ? QStringLiteral("stopped") : QStringLiteral("done");
    m_pending.push_back(std::move(p));
    schedule();
}

// Runs inside the transaction of flush(): an error returned here makes flush() roll back
// everything, including the rows written so far. The batch's id in the program is translated to
// its row id through m_batchOf.
Result<void> RunJournal::writeBatch(const Pending& p)
{
    sqlite3_stmt* s = nullptr;
    auto failed = [&] {
        // The message is read before the statement is finalized, while it still belongs to this
        // failure.
        const QString e = sqlError(m_db);
        sqlite3_finalize(s);
        return Result<void>::fail(e);
    };
    if (p.kind == Pending::batchEnd) {
        const qint64 batch = m_batchOf.value(p.plan.id);
        // The start was not written, so there is no row to end; this is not an error, and the rest
        // of the queue goes on.
        if (batch <= 0)
            return Result<void>::ok();
        if (sqlite3_prepare_v2(m_db, "UPDATE batches SET state=? WHERE id=? AND state='running'", -1, &s, nullptr) != SQLITE_OK)
            return failed();
        bindText(s, 1, p.outcome);
        sqlite3_bind_int64(s, 2, batch);
        if (sqlite3_step(s) != SQLITE_DONE)
            return failed();
        sqlite3_finalize(s);
        return Result<void>::ok();
    }
    const BatchPlan& plan = p.plan;
    if (sqlite3_prepare_v2(m_db, "INSERT INTO batches(session,source,family,started) VALUES(?,?,?,?)", -1, &s, nullptr)
        != SQLITE_OK)
        return failed();
    bindText(s, 1, m_session);
    bindText(s, 2, plan.source);
    sqlite3_bind_int(s, 3, plan.family);
    sqlite3_bind_int64(s, 4, (plan.started.isValid() ? plan.started : QDateTime::currentDateTime()).toMSecsSinceEpoch());
    if (sqlite3_step(s) != SQLITE_DONE)
        return failed();
    sqlite3_finalize(s);
    s = nullptr;
    const qint64 batch = sqlite3_last_insert_rowid(m_db);
    // One statement serves all rows: a reset keeps the old values, but each of the six is bound
    // anew. Batch and position form the primary key, so a position that appears twice in a plan
    // makes the whole start fail.
    if (sqlite3_prepare_v2(m_db,
                           "INSERT INTO batch_rows(batch,position,serialNum,walletName,walletAddress,row) VALUES(?,?,?,?,?,?)",
                           -1, &s, nullptr)
        != SQLITE_OK)
        return failed();
    for (const PlannedRow& r : plan.rows) {
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, batch);
        sqlite3_bind_int(s, 2, r.position);
        sqlite3_bind_int(s, 3, r.serialNum);
        bindText(s, 4, r.walletName);
        bindText(s, 5, r.walletAddress);
        bindText(s, 6, r.row); // kinds and parameters only (the wallet by name): call data must stay whole
        if (sqlite3_step(s) != SQLITE_DONE)
            return failed();
    }
    sqlite3_finalize(s);
    // Entered once all rows are in. When a rolled-back start is written again, this replaces the
    // id that no longer exists.
    m_batchOf.insert(plan.id, batch);
    return Result<void>::ok();
}

// Applies the lock test of open() to batches and returns how many it changed. It has its own list
// of sessions, because a batch can be unfinished while none of its jobs is open, for instance
// between two rows.
int RunJournal::markBatchesCutOff()
{
    // Batches still running when their program run ended (its lock is free): cut off.
    QStringList gone;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(m_db, "SELECT DISTINCT session FROM batches WHERE state='running'", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        const QString session = columnText(s, 0);
        // The own session is alive by definition, so its lock is not probed.
        if (session == m_session)
            continue;
        QLockFile probe(lockPath(session));
        probe.setStaleLockTime(0);
        if (session.isEmpty() || probe.tryLock(0)) {
            gone << session;
            probe.unlock();
        }
    }
    sqlite3_finalize(s);
    int n = 0;
    for (const QString& session : gone) {
        s = nullptr;
        if (sqlite3_prepare_v2(m_db, "UPDATE batches SET state='cutOff' WHERE state='running' AND session=?", -1, &s, nullptr)
            == SQLITE_OK) {
            bindText(s, 1, session);
            if (sqlite3_step(s) == SQLITE_DONE)
                n += sqlite3_changes(m_db);
        }
        sqlite3_finalize(s);
    }
    return n;
}

// Gives each cut-off batch, newest first, with the rows worth running again. Of 5 rows with one
// success, one fail, one interrupted and two not started, total is 5 and left holds 4. The rows
// come in the order of their position.
QList<CutOffBatch> RunJournal::cutOffBatches()
{
    QList<CutOffBatch> out;
    if (!m_db)
        return out;
    if (auto r = flush(); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT id, source, family, started FROM batches WHERE state='cutOff' ORDER BY id DESC",
                           -1, &s, nullptr)
        == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) {
            CutOffBatch b;
            b.id = sqlite3_column_int64(s, 0);
            b.source = columnText(s, 1);
            b.family = sqlite3_column_int(s, 2);
            b.startedMs = sqlite3_column_int64(s, 3);
            out << b;
        }
    sqlite3_finalize(s);
    for (CutOffBatch& b : out) {
        s = nullptr;
        // The left join keeps planned rows that have no run; their run column is NULL, which is
        // how they are recognized below.
        if (sqlite3_prepare_v2(m_db,
                               "SELECT b.position, b.serialNum, b.walletName, b.walletAddress, b.row, b.run, r.outcome"
                               " FROM batch_rows b LEFT JOIN runs r ON r.id=b.run WHERE b.batch=? ORDER BY b.position",
                               -1, &s, nullptr)
            != SQLITE_OK)
            continue;
        sqlite3_bind_int64(s, 1, b.id);
        // Keeps places and not pointers, since left may move its elements while it grows. The
        // transactions are fetched after this query is finished; with them the caller can see what
        // an interrupted or failed row had already sent.
        QHash<qsizetype, qint64> runs; // the rows left that ran, by their place in left
        while (sqlite3_step(s) == SQLITE_ROW) {
            ++b.total;
            const bool started = sqlite3_column_type(s, 5) != SQLITE_NULL;
            const QString outcome = columnText(s, 6);
            QString state;
            // A linked run without an outcome counts as interrupted too, because its batch was cut
            // off before an end was recorded.
            if (!started)
                state = QStringLiteral("planned");
            else if (outcome == QLatin1String("interrupted") || outcome.isEmpty())
                state = QStringLiteral("interrupted");
            else if (outcome == QLatin1String("fail"))
                state = QStringLiteral("fail");
            else
                continue; // success, unconfirmed (it may still land), or stopped by the user
            b.left << ResumableRow{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), columnText(s, 2), columnText(s, 3),
                                   columnText(s, 4), state, {}};
            if (started)
                runs[b.left.size() - 1] = sqlite3_column_int64(s, 5);
        }
        sqlite3_finalize(s);
        for (auto it = runs.cbegin(); it != runs.cend(); ++it)
            b.left[it.key()].transactions = transactionsOf(it.value());
    }
    // A batch with nothing left to run is kept from the caller; its state in the file does not
    // change.
    out.erase(std::remove_if(out.begin(), out.end(), [](const CutOffBatch& b) { return b.left.isEmpty(); }), out.end());
    return out;
}

void RunJournal::closeBatch(qint64 id, const QString& state)
{
    if (!m_db)
        return;
    sqlite3_stmt* s = nullptr;
    // Only a batch still waiting as cut off takes the new state, so a second answer to the same
    // offer has no effect.
    if (sqlite3_prepare_v2(m_db, "UPDATE batches SET state=? WHERE id=? AND state='cutOff'", -1, &s, nullptr) == SQLITE_OK) {
        bindText(s, 1, state);
        sqlite3_bind_int64(s, 2, id);
        sqlite3_step(s);
    }
    sqlite3_finalize(s);
}
