#pragma once
// Files that must not outlive the process, removed however it ends short of kill -9: at a normal end
// their owners remove them; when a signal ends the process (at a prompt, or in a program that has no
// handler of its own for it), the handler below removes them first. Removing is async-signal-safe
// (unlink on paths copied in advance), so a signal handler may call removeAll().
//
// What kill -9 leaves behind the owners clean up at the next start (RunJournal: the lock files of
// program runs that are gone).
#include <QString>

namespace exitcleanup {
// Up to a handful of files at once; false when there is no room (the file is then not covered).
bool add(const QString& path);
void remove(const QString& path);
// Unlinks every file added and not removed. Async-signal-safe.
void removeAll();
// SIGINT, SIGTERM, SIGHUP and SIGQUIT whose disposition is still the default: removeAll, then the
// signal again with its default action. Handlers installed later (a command's own) replace these.
void installSignalHandlers();
// Ends the process by sig as if nobody had handled it: its default action back, sig unblocked for this
// thread and raised again (the shell then sees the signal, 130 for Ctrl-C). For the end of a handler;
// async-signal-safe.
void endBySignal(int sig);
} // namespace exitcleanup
