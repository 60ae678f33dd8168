#pragma once
// One program per database, as the user sees it. The program that owns the database (see
// DatabaseHelper::openAsOwner) listens on a local socket named after the database file; a second start
// that finds the database held asks it to bring its window forward and ends without opening anything.
#include <QString>

class QLocalServer;
class QWidget;

namespace runninginstance {

// The socket's path: in the user's runtime folder, named after the database file's full path.
QString socketPath(const QString& databasePath);

// In the owner: answers every request by bringing window (and a dialog open over it) forward. The
// server belongs to window. A socket left behind by an owner that was killed is replaced.
QLocalServer* listen(const QString& databasePath, QWidget* window);

// In a second start: asks the owner to bring its window forward; true when it answered in time.
bool askToShowWindow(const QString& databasePath, int timeoutMs = 3000);

// What a second start says when the owner could not be reached (a program without a window holds the
// database, or it does not answer).
QString alreadyRunningText(qint64 pid);

} // namespace runninginstance
