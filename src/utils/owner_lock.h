#pragma once
// One process at a time owns a file (the database). The owner holds an exclusive lock on a lock file of
// its own, next to the file, for as long as it runs, on a descriptor that nothing else in the process
// opens. The system lets go of the lock when the process ends, however it ends (kill -9 included), so a
// lock never outlives its holder and nothing has to be cleaned up after a crash. The holder writes its
// process id into the lock file, so that a refused process can say which process holds the file.
//
// Unix: flock(2) (bound to the open file, not to the process: closing another descriptor of the lock
// file elsewhere in the process cannot drop it, as it would drop a POSIX record lock).
#include <QString>
#include <optional>

class OwnerLock {
public:
    // The lock file of a file: its path with ".lock" appended.
    static QString lockPathFor(const QString& ownedFile);

    explicit OwnerLock(QString lockPath);
    ~OwnerLock(); // releases
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

    enum class Outcome { Acquired, HeldElsewhere, Failed };
    // Takes the lock without waiting (Acquired also when this object holds it already). HeldElsewhere:
    // another holder has it, holder() names it where it can be read. Failed: the lock file cannot be
    // created or locked, error() says why.
    Outcome acquire();
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString lockPath() const { return m_path; }
    // After HeldElsewhere: the holder's process id (0 when the holder has not written it yet or wrote
    // something unreadable).
    qint64 holder() const { return m_holder; }
    QString error() const { return m_error; }

    // Who holds the lock at lockPath now, without keeping it: nothing when it is free (or there is no
    // lock file), else the holder's process id (0 when it cannot be read).
    static std::optional<qint64> holderOf(const QString& lockPath);

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_holder = 0;
    QString m_error;
};
