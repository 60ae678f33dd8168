/*
 * Runs callbacks registered by name on local bus instances and compares the complete record of
 * calls, so a missing, extra or reordered delivery fails. Each registration hands back a function
 * that undoes it, and the tests call these to show what remains registered.
 */
#include "utils/event_bus.h"

#include <QTest>

class TestEventBus : public QObject {
    Q_OBJECT
private slots:
    void deliversInOrderWithArgument()
    {
        EventBus bus;
        QStringList calls;
        auto r1 = bus.addListener([&](const QVariant& a) { calls << "a" + a.toString(); }, "deleteAction");
        auto r2 = bus.addListener([&](const QVariant& a) { calls << "b" + a.toString(); }, "deleteAction");
        bus.commit("deleteAction", 1);
        bus.commit("taskSave"); // no listeners: nothing happens
        QCOMPARE(calls, QStringList({"a1", "b1"}));
        r1();
        r2();
        QVERIFY(!bus.hasListeners("deleteAction"));
    }

    void sameCallbackTwiceAndRemovers()
    {
        EventBus bus;
        int n = 0;
        // A commit without an argument delivers an invalid QVariant, which the callback checks on
        // every call.
        auto cb = [&](const QVariant& a) { QVERIFY(!a.isValid()); ++n; };
        auto r1 = bus.addListener(cb, "taskSave");
        auto r2 = bus.addListener(cb, "taskSave");
        bus.commit("taskSave");
        QCOMPARE(n, 2);
        r1();
        r1(); // a second call does nothing
        bus.commit("taskSave");
        // Two calls from the first commit plus one from r2: calling r1 twice must not take out the
        // other registration of cb.
        QCOMPARE(n, 3);
        r2();
        bus.commit("taskSave");
        QCOMPARE(n, 3);
    }

    void commitGoesOnOverListenersRegisteredWhenItBegan()
    {
        EventBus bus;
        QStringList calls;
        // Lives outside the listener because that lambda assigns it while the commit is still
        // running.
        EventBus::Remover late;
        auto r1 = bus.addListener([&](const QVariant&) {
            calls << "first";
            // registering during delivery does not reach this commit
            late = bus.addListener([&](const QVariant&) { calls << "late"; }, "updateTaskNum");
        }, "updateTaskNum");
        bus.commit("updateTaskNum");
        QCOMPARE(calls, QStringList({"first"}));
        r1();
        bus.commit("updateTaskNum");
        QCOMPARE(calls, QStringList({"first", "late"}));
    }
};

QTEST_GUILESS_MAIN(TestEventBus)
#include "tst_event_bus.moc"
