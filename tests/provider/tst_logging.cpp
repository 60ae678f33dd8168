#include "provider/logging_provider.h"
#include "provider/provider_container.h"

#include <QSignalSpy>
#include <QTest>

class TestLogging : public QObject {
    Q_OBJECT
private slots:
    void newestFirstAndEveryAddIsAnEntry()
    {
        ProviderContainer ref;
        LoggingNotifier& log = loggingProvider(ref);
        QCOMPARE(&log, &loggingProvider(ref)); // one holder per container
        QSignalSpy spy(&log, &NotifierBase::changed);
        log.add("A", 0);
        const LoggingState afterA = log.state();
        log.add("B", 1);
        log.add("C", -1);
        log.add("C", -1); // identical messages are two entries
        log.add("", 1);   // an empty final output is still an entry
        QCOMPARE(spy.count(), 5);
        QStringList msgs;
        QList<int> levels;
        for (const LoggingModel& e : log.state().entries) {
            msgs << e.message;
            levels << e.level;
        }
        QCOMPARE(msgs, QStringList({"", "C", "C", "B", "A"}));
        QCOMPARE(levels, QList<int>({1, -1, -1, 1, 0}));
        QCOMPARE(log.state().entries.size(), size_t(5));
        // An earlier state is unchanged by later adds.
        QCOMPARE(afterA.entries.size(), size_t(1));
        QCOMPARE(afterA.entries.first().message, QStringLiteral("A"));
        // Times are non-decreasing from oldest to newest.
        qint64 prev = std::numeric_limits<qint64>::max();
        for (const LoggingModel& e : log.state().entries) {
            QVERIFY(e.timeUs <= prev);
            prev = e.timeUs;
        }
    }

    void millionEntriesReleaseWithoutRecursion()
    {
        // A long log must be destroyed iteratively (a recursive release would overflow the stack).
        auto* n = new LoggingNotifier;
        for (int i = 0; i < 1000000; ++i)
            n->add(QString(), 0);
        QCOMPARE(n->state().entries.size(), size_t(1000000));
        delete n;
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
