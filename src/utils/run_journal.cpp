#include "utils/run_journal.h"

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
#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString sqlError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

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
};

enum Stmt { insertRun, insertHash, endRun, stmtCount };
const char* const kStatements[stmtCount] = {
    "INSERT INTO runs(session,source,kind,method,chain,walletName,walletAddress,arguments,started)"
    " VALUES(?,?,?,?,?,?,?,?,?)",
    "INSERT INTO hashes(run,hash) VALUES(?,?)",
    "UPDATE runs SET ended=?, outcome=?, reason=? WHERE id=? AND outcome IS NULL",
};

const char* const kColumns =
    "SELECT id,source,kind,method,chain,walletName,walletAddress,arguments,started,ended,outcome,reason FROM runs";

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

QString scrubSecrets(const QString& text, const QSet<QString>& keep)
{
    static const QRegularExpression labelled(
        QStringLiteral("((?:private|priv|secret|passphrase|password|mnemonic|key|私钥|密钥|助记词)[^0-9a-fA-F\\n]{0,12}?)"
                       "(0x)?[0-9a-fA-F]{16,}"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bare(QStringLiteral("(?<![0-9a-fA-F])(?:0x)?[0-9a-fA-F]{64}(?![0-9a-fA-F])"));
    QString out = text;
    out.replace(labelled, QStringLiteral("\\1[hidden]"));
    QString result;
    qsizetype last = 0;
    auto it = bare.globalMatch(out);
    while (it.hasNext()) {
        const auto m = it.next();
        QString value = m.captured(0);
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
    QString flat = keyValue;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const qsizetype eq = flat.indexOf(QLatin1Char('='));
    if (eq > 0 && secretName.match(QStringView(flat).left(eq)).hasMatch())
        return flat.left(eq) + QStringLiteral("=[hidden]");
    return scrubSecrets(flat);
}

} // namespace runjournal

// ---- the journal -----------------------------------------------------------------------------------

RunJournal& RunJournal::instance()
{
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
            for (const char* suffix : {"-wal", "-shm"})
                QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
            r = open(path);
        }
    }
    if (!r)
        return r;
    jobEvents::setSink(this);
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
            exec("ROLLBACK").isOk();
            return fail(r.error());
        }
    // This program run holds a lock file for as long as the journal is open.
    m_session = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch(), 0, 36);
    m_lock = std::make_unique<QLockFile>(lockPath(m_session));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0))
        m_lock.reset();
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE key='cutOffAtQuit'", -1, &s, nullptr);
        if (s && sqlite3_step(s) == SQLITE_ROW)
            m_cutOff = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        // Runs that never ended, of program runs that are gone: killed while their jobs ran. A program
        // run that still lives (a second window) keeps its runs.
        QStringList gone;
        sqlite3_prepare_v2(m_db, "SELECT DISTINCT session FROM runs WHERE outcome IS NULL", -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            const QString session = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            QLockFile probe(lockPath(session));
            probe.setStaleLockTime(0); // alive is alive, however long it has run
            if (session.isEmpty() || probe.tryLock(0)) {
                gone << session;
                probe.unlock();
            }
        }
        sqlite3_finalize(s);
        for (const QString& session : gone)
            m_cutOff += markOpenRunsInterrupted(session, 0, interruptedReason());
    }
    exec("DELETE FROM meta WHERE key='cutOffAtQuit'").isOk();
    if (auto r = exec("COMMIT"); !r) {
        exec("ROLLBACK").isOk();
        return fail(r.error());
    }
    return Result<void>::ok();
}

QString RunJournal::lockPath(const QString& session) const
{
    return m_path + QStringLiteral(".") + (session.isEmpty() ? QStringLiteral("none") : session) + QStringLiteral(".lock");
}

int RunJournal::markOpenRunsInterrupted(const QString& session, qint64 endedMs, const QString& reason)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "UPDATE runs SET outcome='interrupted', reason=?, ended=? WHERE outcome IS NULL AND session=?",
                           -1, &s, nullptr) != SQLITE_OK)
        return 0;
    bindText(s, 1, reason);
    if (endedMs > 0)
        sqlite3_bind_int64(s, 2, endedMs);
    else
        sqlite3_bind_null(s, 2);
    bindText(s, 3, session);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? sqlite3_changes(m_db) : 0;
}

void RunJournal::close()
{
    m_flushTimer.stop();
    if (m_db) {
        if (auto r = flush(); !r)
            Notices::console(QStringLiteral("journal: ") + r.error());
        // Jobs still running when the program ends are cut off too; the next start says so.
        const int open = markOpenRunsInterrupted(m_session, QDateTime::currentMSecsSinceEpoch(),
                                                 QStringLiteral("程序退出时任务仍在运行，任务被中断"));
        if (open > 0) {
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
    m_lock.reset(); // removes the lock file
}

QString RunJournal::cutOffNotice(int n)
{
    return QStringLiteral("上一批任务被中断：%1 个任务在程序退出时未结束，已记为 interrupted（见“历史记录”）").arg(n);
}

void RunJournal::schedule()
{
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void RunJournal::jobStarted(const JobStart& job)
{
    if (!m_db)
        return;
    OpenRun run;
    run.run = ++m_lastKey;
    m_open.insert(job.id, run);
    Pending p{Pending::start};
    p.run = run.run;
    p.job = job;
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
    auto it = m_open.find(id);
    if (it == m_open.end() || tx.hash.isEmpty() || it->hashes.contains(tx.hash.toLower()))
        return;
    it->hashes.insert(tx.hash.toLower());
    Pending p{Pending::hash};
    p.run = it->run;
    p.text = tx.hash;
    m_pending.push_back(std::move(p));
    schedule();
}

void RunJournal::jobEnded(quint64 id, JobOutcome outcome, const QString& reason)
{
    auto it = m_open.find(id);
    if (it == m_open.end())
        return;
    Pending p{Pending::end};
    p.run = it->run;
    p.outcome = jobOutcomeName(outcome);
    p.text = runjournal::scrubSecrets(reason, it->hashes);
    if (p.text.size() > 4000) // a whole traceback: its end says most
        p.text = QStringLiteral("…") + p.text.right(4000);
    p.atMs = QDateTime::currentMSecsSinceEpoch();
    m_pending.push_back(std::move(p));
    m_open.erase(it);
    schedule();
}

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
    QString error;
    for (const Pending& p : m_pending) {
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
            break;
        }
        case Pending::hash:
            sqlite3_bind_int64(q, 1, row);
            bindText(q, 2, p.text);
            break;
        case Pending::end:
            sqlite3_bind_int64(q, 1, p.atMs);
            bindText(q, 2, p.outcome);
            bindText(q, 3, p.text);
            sqlite3_bind_int64(q, 4, row);
            break;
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
        } else if (p.kind == Pending::end) {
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
        for (quint64 key : inserted)
            m_rowOf.remove(key);
        // Kept for the next try; a journal that keeps failing gives up rather than grow without end.
        if (++m_failures >= 5 || m_pending.size() > 100000) {
            m_pending.clear();
            m_failures = 0;
        } else {
            QTimer::singleShot(1000, this, [this] { schedule(); });
        }
        return Result<void>::fail(error);
    }
    m_failures = 0;
    m_pending.clear();
    for (quint64 key : ended)
        m_rowOf.remove(key);
    QSet<qint64> seen;
    QList<qint64> ids;
    for (qint64 id : changed)
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    emit runsChanged(ids);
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
    if (auto r = flush(); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    const QByteArray path = QFile::encodeName(m_path);
    QPointer<QObject> guard(receiver);
    QThread* thread = QThread::create([path, guard, done = std::move(done)] {
        sqlite3* db = nullptr;
        QList<RunRecord> runs;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            runs = read(db, QString(), false, -1);
        }
        sqlite3_close_v2(db);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, done, runs = std::move(runs)]() mutable {
            if (guard)
                done(std::move(runs));
        }, Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

QList<RunRecord> RunJournal::query(const QString& where, const QList<qint64>& ids, int limit)
{
    if (!m_db)
        return {};
    if (auto r = flush(); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    return read(m_db, where, !ids.isEmpty(), limit);
}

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
        if (!args.isEmpty())
            r.arguments = args.split(QLatin1Char('\n'));
        r.startedMs = sqlite3_column_int64(s, 8);
        r.endedMs = sqlite3_column_int64(s, 9);
        r.outcome = text(s, 10, true);
        r.reason = text(s, 11, true);
        lowest = std::min(lowest, r.id);
        out.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    if (out.isEmpty())
        return out;

    QByteArray hsql = "SELECT run,hash FROM hashes";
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
            while (i < out.size() && out[i].id > run)
                ++i;
            if (i == out.size())
                break;
            if (out[i].id == run)
                out[i].hashes << text(s, 1, false);
        }
    }
    sqlite3_finalize(s);
    return out;
}
