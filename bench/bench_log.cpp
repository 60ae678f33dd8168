// Cost of one LoggingNotifier::add at 10^3 and 10^6 entries: it must stay flat.
#include "provider/logging_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

// Grows a single log in two stages and times the last 1,000 additions of each, with a listener on
// the changed signal so that notifying is part of the cost.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    LoggingNotifier log;
    int observed = 0;
    QObject::connect(&log, &NotifierBase::changed, [&] { ++observed; });
    const QString line = QStringLiteral("txHash:0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060");
    auto measure = [&](size_t upTo) {
        // Fills untimed to 1,000 short of the target: nothing for 1,000, and up to 999,000 for the
        // large case.
        while (log.state().entries.size() < upTo - 1000)
            log.add(line, 0);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 1000; ++i)
            log.add(line, 0);
        return double(t.nsecsElapsed()) / 1000.0;
    };
    const double small = measure(1000);
    const double large = measure(1000000);
    std::printf("log add: %.0f ns/entry at 1e3 entries, %.0f ns/entry at 1e6 entries (ratio %.2f)\n",
                small, large, large / small);
    return observed > 0 ? 0 : 1;
}
