#pragma once
// One object of a worker run's report channel: the run's start, a transaction it sent, what became
// of one, an exchange withdrawal it got accepted, or its verdict. The worker writes one JSON object
// per line on a descriptor of its own (named "reportFd" in the secret channel); see worker/README.md.
// Keys and transaction kinds this program does not know are ignored (a newer worker may add some).
#include "utils/job_events.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct WorkerReport {
    enum class Kind { start, transaction, transactionStatus, withdrawal, verdict };
    Kind kind = Kind::start;
    QString method;           // start
    JobTransaction tx;        // transaction (all fields known to the worker), transactionStatus (hash, status, block, fee)
    QString exchange;         // withdrawal: "okx" or "binance"
    QString requestId;        // withdrawal: the exchange's id of the request
    bool success = false;     // verdict
    // verdict "unconfirmed": the deciding transaction was sent but not mined within the job's wait (it
    // may still land); reason names its hash
    bool unconfirmed = false;
    QString reason;           // verdict: empty for a success

    // One line of the channel; nothing for a line that is not a report this program knows.
    static std::optional<WorkerReport> parse(const QByteArray& line);
};
