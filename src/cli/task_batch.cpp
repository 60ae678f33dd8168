/*
 * Reads the options shared by batch commands and runs a task list's rows as one followed batch:
 * runBatch is given one function that starts the rows and one that stops them.
 */
#include "cli/task_batch.h"

#include "provider/task_list_provider.h"
#include "utils/preferences.h"

#include <unistd.h>

namespace cli {

// Empty both without --limit and for a bad value; only the latter writes *error, so a caller must
// clear it first and test it after.
std::optional<int> BatchOptions::limitOf(const QCommandLineParser& p, QString* error) const
{
    if (!p.isSet(limit))
        return std::nullopt;
    bool ok = false;
    const int n = p.value(limit).toInt(&ok);
    if (!ok || !SharedPreferencesManager::isTaskMaxNumInRange(n)) {
        *error = QStringLiteral("--limit takes a whole number from %1 to %2")
                     .arg(SharedPreferencesManager::kTaskMaxNumMin)
                     .arg(SharedPreferencesManager::kTaskMaxNumMax);
        return std::nullopt;
    }
    return n;
}

BatchFollower::Options BatchOptions::followerOptions(const QCommandLineParser& p) const
{
    BatchFollower::Options o;
    o.json = p.isSet(json);
    o.terminal = ::isatty(STDOUT_FILENO) == 1;
    return o;
}

int runTaskBatch(Session& session, TaskListNotifier& list, BatchFollower& follower, std::optional<int> limit,
                 const std::function<bool()>& start)
{
    if (limit)
        list.jobLimit = [n = *limit] { return n; };
    follower.onBatchEnded = nullptr;
    return runBatch(
        session, follower,
        [&](std::function<void()> done) {
            // done is hooked up before start() runs, so a batch that ends inside start() is still
            // heard.
            follower.onBatchEnded = [done](bool) { done(); };
            return start();
        },
        [&] {
            // The Task page's Stop with every row selected: waiting rows never start, running jobs stop.
            list.selectedAll(false);
            list.stopTask();
        });
}

} // namespace cli
