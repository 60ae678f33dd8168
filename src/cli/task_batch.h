#pragma once
// What `run` and `resume` share: the task list they run rows on (the window's runner, per-wallet queue
// and outcome rule) and the common options of a batch.
#include "cli/batch_follower.h"
#include "cli/session.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <functional>
#include <optional>

class TaskListNotifier;

namespace cli {

// --limit N, --json
struct BatchOptions {
    QCommandLineOption limit{QStringLiteral("limit"),
                             QStringLiteral("At most N jobs at once (1 to 100; default: the window's setting, 10 when "
                                            "never set)."),
                             QStringLiteral("N")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("One JSON object per finished job.")};
    void addTo(QCommandLineParser& p) { p.addOptions({limit, json}); }
    // The limit given, or none; an error text for a bad one.
    std::optional<int> limitOf(const QCommandLineParser& p, QString* error) const;
    BatchFollower::Options followerOptions(const QCommandLineParser& p) const;
};

// Runs the rows that start() puts into the task list and starts, following them to the end.
int runTaskBatch(Session& session, TaskListNotifier& list, BatchFollower& follower, std::optional<int> limit,
                 const std::function<bool()>& start);

} // namespace cli
