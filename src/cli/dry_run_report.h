#pragma once
// A dry run from the terminal: the batch's jobs run on local forks of their chains (DryRun), nothing is
// sent to a real chain. Prints one line (or JSON object) per row as it settles: would succeed, would fail
// with the reason, would wait for gas, not rehearsed; the gas used, the fee and the wallet's gas-token
// change. Exit status: 0 every row would succeed, 1 some would not, 2 the dry run could not start (no
// anvil, a fork that did not start; the message says why), 130 Ctrl-C.
#include "cli/session.h"
#include "provider/job_run.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class ProviderContainer;

namespace cli {
// Dry-runs jobs (what a real start would run), at most limit at once.
int runDryRun(Session& session, QList<JobSpec> jobs, std::optional<int> limit, bool json, const QString& title);
// Follows the dry run that start() started on the program's DryRunNotifier (the transfer runner's dry
// runs); start() returns false when none started (its reason was said).
int followDryRun(ProviderContainer& ref, const std::function<bool()>& start, bool json);
} // namespace cli
