// The wallet pickers and choice buttons driven as a user would: typing ranges, Enter, leaving the field,
// Backspace, ticking rows in the drop-down, select all, and picking options from the choice menus.
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_address_view.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/selectors/wallet_range.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "utils/global_ref.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QList<Wallet> makeWallets(int n)
{
    QList<Wallet> out;
    for (int i = 1; i <= n; ++i) {
        Wallet w;
        w.serialNum = i;
        w.accountName = QStringLiteral("acc%1").arg(i);
        w.address = QStringLiteral("0x%1").arg(i, 40, 10, QLatin1Char('0'));
        out << w;
    }
    return out;
}

QList<int> serials(const QList<Wallet>& ws)
{
    QList<int> out;
    for (const Wallet& w : ws)
        out << w.serialNum;
    return out;
}

// A window with the picker and a second field that can take the focus away.
struct Host {
    QWidget window;
    QLineEdit* other;
    explicit Host(QWidget* picker)
    {
        window.resize(800, 700);
        auto* lay = new QVBoxLayout(&window);
        lay->addWidget(picker);
        other = new QLineEdit(&window);
        other->setObjectName(QStringLiteral("other"));
        lay->addWidget(other);
        lay->addStretch(1);
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

void typeAndEnter(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}
}

class TestWalletSelectors : public QObject, guitest::GuiFixture {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        startGui();
    }

    void rangeParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lo");
        QTest::addColumn<int>("hi"); // lo 0 hi 0: no range
        QTest::newRow("1-10") << "1-10" << 1 << 10;
        QTest::newRow("reversed") << "10-1" << 1 << 10;
        QTest::newRow("three pieces") << "1-5-9" << 1 << 9;
        QTest::newRow("blanks") << " 3 - 5 " << 3 << 5;
        QTest::newRow("one number") << "x-7" << 7 << 7;
        QTest::newRow("no dash") << "5" << 0 << 0;
        QTest::newRow("no number") << "a-b" << 0 << 0;
        QTest::newRow("picker text") << "3 - acc3、4 - acc4" << 3 << 3;
        QTest::newRow("numeric account") << "3 - 77" << 3 << 77;
    }
    void rangeParsing()
    {
        QFETCH(QString, text);
        QFETCH(int, lo);
        QFETCH(int, hi);
        const auto r = walletpick::parseRange(text);
        if (lo == 0) {
            QVERIFY(!r);
        } else {
            QVERIFY(r);
            QCOMPARE(r->first, lo);
            QCOMPARE(r->second, hi);
        }
    }

    void itemCount()
    {
        QCOMPARE(walletpick::itemCount(QString()), 0);
        QCOMPARE(walletpick::itemCount(QStringLiteral("a")), 1);
        QCOMPARE(walletpick::itemCount(QStringLiteral("a、b、c")), 3);
    }

    void addressViewRanges()
    {
        const QList<Wallet> all = makeWallets(10);
        QList<QList<int>> calls;
        auto* view = new WalletAddressView({}, [&](const QList<Wallet>& w) { calls << serials(w); });
        view->setWalletSource([&] { return all; });
        Host host(view);
        QCOMPARE(calls.size(), 1); // called once at creation with the initial list
        QVERIFY(calls.last().isEmpty());
        QCOMPARE(view->field()->placeholderText(), QStringLiteral("Enter number of accounts"));

        typeAndEnter(view->field(), QStringLiteral("3-5"));
        QCOMPARE(serials(view->chosen()), (QList<int>{3, 4, 5}));
        QCOMPARE(view->field()->text(), QStringLiteral("3 - acc3、4 - acc4、5 - acc5"));
        QCOMPARE(calls.last(), (QList<int>{3, 4, 5}));
        QVERIFY(!view->field()->hasFocus()); // Enter takes the focus away

        typeAndEnter(view->field(), QStringLiteral("4-8")); // replaces the text: adds 6, 7, 8 only
        QCOMPARE(serials(view->chosen()), (QList<int>{3, 4, 5, 6, 7, 8}));

        // a range that matches nothing still rewrites the text and calls back
        const int before = calls.size();
        typeAndEnter(view->field(), QStringLiteral("50-60"));
        QCOMPARE(calls.size(), before + 1);
        QCOMPARE(view->field()->text(), walletpick::addressText(view->chosen()));

        // "5" alone: nothing added; the field shows the chosen wallets again
        typeAndEnter(view->field(), QStringLiteral("5"));
        QCOMPARE(view->field()->text(), walletpick::addressText(view->chosen()));
        QCOMPARE(view->chosen().size(), 6);

        // leaving the field runs the range entry too
        view->field()->setFocus();
        view->field()->selectAll();
        QTest::keyClicks(view->field(), QStringLiteral("9-10"));
        host.other->setFocus();
        QCOMPARE(serials(view->chosen()), (QList<int>{3, 4, 5, 6, 7, 8, 9, 10}));

        // three Backspace presses remove the last three, one per press; caret at the end
        view->field()->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(view->field(), Qt::Key_Backspace);
        QCOMPARE(serials(view->chosen()), (QList<int>{3, 4, 5, 6, 7}));
        QCOMPARE(calls.last(), (QList<int>{3, 4, 5, 6, 7}));
        QCOMPARE(view->field()->cursorPosition(), int(view->field()->text().size()));
        QTest::keyClick(view->field(), Qt::Key_Delete);
        QCOMPARE(view->chosen().size(), 4);

        // the form was cleared: the picker empties without calling back
        const int n = calls.size();
        view->setWallets({});
        QVERIFY(view->chosen().isEmpty());
        QCOMPARE(view->field()->text(), QString());
        QCOMPARE(calls.size(), n);
    }

    // A picker changes only by the user's choice: its own text is never read as a range, and a range
    // counts only when typed.
    void ownTextIsNeverARange()
    {
        QList<Wallet> all = makeWallets(120);
        all[99].accountName = QStringLiteral("100");
        all[11].accountName = QStringLiteral("x-12");
        QList<QList<int>> calls;
        auto* view = new WalletAddressView({all[99]}, [&](const QList<Wallet>& w) { calls << serials(w); });
        view->setWalletSource([&] { return all; });
        auto* account = new WalletAccountSelectView({}, true, false);
        account->setWalletSource([&] { return all; });
        auto* box = new QWidget; // owned by the host's window
        auto* lay = new QVBoxLayout(box);
        lay->addWidget(view);
        lay->addWidget(account);
        Host host(box);
        QCOMPARE(view->field()->text(), QStringLiteral("100 - 100"));

        // into the field and out again, and Enter without an edit: nothing changes
        view->field()->setFocus();
        host.other->setFocus();
        view->field()->setFocus();
        QTest::keyClick(view->field(), Qt::Key_Return);
        host.other->setFocus();
        QCOMPARE(serials(view->chosen()), QList<int>{100});
        QCOMPARE(calls.size(), 1);

        // the account picker showing "x-12": leaving it does not choose wallet 12
        WalletAlertView* alert = account->openDropDown();
        alert->tapRow(11);
        alert->close();
        QCOMPARE(account->field()->text(), QStringLiteral("x-12"));
        account->field()->setFocus();
        host.other->setFocus();
        QCOMPARE(serials(account->chosen()), QList<int>{12});

        // a range typed after the shown text: only the typed part counts
        view->field()->setFocus();
        view->field()->end(false);
        QKeyEvent comma(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("、"));
        QApplication::sendEvent(view->field(), &comma);
        QTest::keyClicks(view->field(), QStringLiteral("3-4"));
        host.other->setFocus();
        QCOMPARE(serials(view->chosen()), (QList<int>{100, 3, 4}));
        account->field()->setFocus();
        account->field()->end(false);
        QTest::keyClicks(account->field(), QStringLiteral("1-2"));
        QTest::keyClick(account->field(), Qt::Key_Return);
        QCOMPARE(serials(account->chosen()), (QList<int>{12, 1, 2}));
        QCOMPARE(account->input()->countBox()->text(), QStringLiteral("3"));

        // many chosen: the text shows the first ones and the total; the count stays exact
        alert = account->openDropDown();
        alert->tapSelectAll();
        alert->close();
        QCOMPARE(account->chosen().size(), 120);
        QCOMPARE(account->input()->countBox()->text(), QStringLiteral("120"));
        QVERIFY(account->field()->text().endsWith(QStringLiteral("、…（共120个）")));
        account->field()->setFocus();
        host.other->setFocus();
        QCOMPARE(account->chosen().size(), 120);

        // text put in whole, as an assistive tool or a paste does (no key events): it is the user's
        // range and applies when the field is left
        view->field()->setFocus();
        view->field()->setText(QStringLiteral("1-3"));
        host.other->setFocus();
        QCOMPARE(serials(view->chosen()), (QList<int>{100, 3, 4, 1, 2}));
    }

    void addressViewInitialListAndDuplicates()
    {
        QList<Wallet> all = makeWallets(4);
        Wallet twin = all[1];
        twin.accountName = QStringLiteral("twin");
        twin.address = QStringLiteral("0xtwin");
        all.insert(2, twin); // two wallets with serial number 2
        QList<QList<int>> calls;
        auto* view = new WalletAddressView({all[3]}, [&](const QList<Wallet>& w) { calls << serials(w); });
        view->setWalletSource([&] { return all; });
        Host host(view);
        QCOMPARE(calls, (QList<QList<int>>{{3}}));
        QCOMPARE(view->field()->text(), QStringLiteral("3 - acc3"));
        typeAndEnter(view->field(), QStringLiteral("1-2"));
        QCOMPARE(serials(view->chosen()), (QList<int>{3, 1, 2, 2}));
        QCOMPARE(view->chosen()[3].accountName, QStringLiteral("twin"));
    }

    void dropDownTicksAndSelectAll()
    {
        const QList<Wallet> all = makeWallets(5);
        QList<QList<int>> calls;
        auto* view = new WalletAccountSelectView([&](const QList<Wallet>& w) { calls << serials(w); }, true, false);
        view->setWalletSource([&] { return all; });
        Host host(view);
        QVERIFY(calls.isEmpty()); // starts empty, no call at creation
        QCOMPARE(view->field()->placeholderText(), QStringLiteral("填写序号"));

        QTest::mouseClick(view->field()->arrow(), Qt::LeftButton);
        WalletAlertView* alert = view->dropDown();
        QVERIFY(alert);
        QCOMPARE(alert->objectName(), QStringLiteral("walletAlertView"));
        QCOMPARE(alert->geometry(), host.window.rect()); // a layer over the whole window
        const QPoint fieldBottomLeft = view->field()->mapTo(&host.window, QPoint(0, view->field()->height()));
        QCOMPARE(alert->panel()->pos(), fieldBottomLeft + QPoint(0, 10));
        QCOMPARE(alert->panel()->width(), 480);
        QVERIFY(alert->panel()->height() >= 100 && alert->panel()->height() <= 300);
        QCOMPARE(alert->model()->data(alert->model()->index(2), Qt::DisplayRole).toString(), QStringLiteral("3    acc3"));

        // tick wallet 3 with a real click on its row
        QListView* list = alert->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(alert->model()->index(2)).center());
        QCOMPARE(serials(view->chosen()), (QList<int>{3}));
        QCOMPARE(alert->findChild<QLabel*>(QStringLiteral("walletAlertCount"))->text(), QStringLiteral("1"));
        QVERIFY(alert->model()->data(alert->model()->index(2), WalletAlertModel::ChosenRole).toBool());

        // select all: every wallet once, wallet 3 first; the text turns to "取消全选"
        QLabel* all_ = alert->selectAllLabel();
        QCOMPARE(all_->text(), QStringLiteral("全选"));
        QTest::mouseClick(all_, Qt::LeftButton);
        QCOMPARE(serials(view->chosen()), (QList<int>{3, 1, 2, 4, 5}));
        QCOMPARE(all_->text(), QStringLiteral("取消全选"));
        QCOMPARE(view->input()->count(), 5);
        QCOMPARE(view->input()->countBox()->text(), QStringLiteral("5"));
        QCOMPARE(view->field()->text(), QStringLiteral("acc3、acc1、acc2、acc4、acc5"));
        QTest::mouseClick(all_, Qt::LeftButton);
        QVERIFY(view->chosen().isEmpty());
        QCOMPARE(all_->text(), QStringLiteral("全选"));
        QCOMPARE(calls.size(), 3);

        // untick by tapping a chosen row
        alert->tapRow(0);
        alert->tapRow(1);
        alert->tapRow(0);
        QCOMPARE(serials(view->chosen()), (QList<int>{2}));

        // a tap outside the rows closes the layer
        QTest::mouseClick(alert, Qt::LeftButton, {}, QPoint(alert->width() - 5, alert->height() - 5));
        QTRY_VERIFY(!view->dropDown());

        // every opening starts with "全选"
        alert = view->openDropDown();
        QCOMPARE(alert->selectAllLabel()->text(), QStringLiteral("全选"));
        alert->close();
    }

    void accountSelectRangesAndBackspace()
    {
        const QList<Wallet> all = makeWallets(10);
        auto* view = new WalletAccountSelectView({}, false, false);
        view->setWalletSource([&] { return all; });
        Host host(view);
        QCOMPARE(view->field()->placeholderText(), QStringLiteral("Enter number of accounts"));
        QCOMPARE(view->dropDownWidth(), 520);
        typeAndEnter(view->field(), QStringLiteral("1-3"));
        QCOMPARE(serials(view->chosen()), (QList<int>{1, 2, 3}));
        // no "-": nothing is chosen, and the field shows the chosen wallets again
        typeAndEnter(view->field(), QStringLiteral("7"));
        QCOMPARE(view->field()->text(), QStringLiteral("acc1、acc2、acc3"));
        QCOMPARE(view->chosen().size(), 3);
        view->field()->setFocus();
        QTest::keyClick(view->field(), Qt::Key_Backspace);
        QCOMPARE(serials(view->chosen()), (QList<int>{1, 2}));
        QCOMPARE(view->field()->text(), QStringLiteral("acc1、acc2"));
    }

    void oneWalletMode()
    {
        const QList<Wallet> all = makeWallets(5);
        QList<QList<int>> calls;
        auto* view = new WalletAccountSelectView([&](const QList<Wallet>& w) { calls << serials(w); }, true, true);
        view->setWalletSource([&] { return all; });
        Host host(view);
        QCOMPARE(view->field()->placeholderText(), QStringLiteral("请输入或选择一个account"));
        WalletAlertView* alert = view->openDropDown();
        QVERIFY(!alert->selectAllLabel()); // no select all
        alert->tapRow(0);
        alert->tapRow(1); // replaces the first
        QCOMPARE(serials(view->chosen()), (QList<int>{2}));
        alert->tapRow(1); // the chosen one again: nothing chosen
        QVERIFY(view->chosen().isEmpty());
        alert->tapRow(3);
        alert->close();
        QCOMPARE(calls.size(), 4);

        // typing a range and Enter changes nothing; Backspace removes nothing
        typeAndEnter(view->field(), QStringLiteral("1-3"));
        QCOMPARE(serials(view->chosen()), (QList<int>{4}));
        QCOMPARE(view->field()->text(), QStringLiteral("acc4"));
        QCOMPARE(calls.size(), 4);
        QVERIFY(!view->removeLast());

        // an account name typed in replaces the choice
        typeAndEnter(view->field(), QStringLiteral("acc2"));
        QCOMPARE(serials(view->chosen()), (QList<int>{2}));
        QCOMPARE(calls.last(), (QList<int>{2}));
    }

    // Whatever is put into a picker's field, and however (typed, or set whole as an assistive tool or
    // a paste does), once the entry ends the field shows exactly the chosen wallets, and that is what
    // the form gets. Each row: the picker, what was chosen before by a click in the list, the entry,
    // and whether the entry ends with Enter or with the form reading the choice (a submit).
    void fieldShowsOnlyTheChoice_data()
    {
        QTest::addColumn<QString>("kind"); // "one", "many" (account pickers), "address" (task forms)
        QTest::addColumn<int>("clicked");  // 0: nothing
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QList<int>>("chosen");
        QTest::newRow("one: click, then a name typed") << "one" << 3 << "acc5" << true << QList<int>{5};
        QTest::newRow("one: click, then a name set, submit") << "one" << 3 << "acc5" << false << QList<int>{5};
        QTest::newRow("one: a name after the shown one") << "one" << 3 << "acc3acc5" << true << QList<int>{5};
        QTest::newRow("one: an unknown name") << "one" << 3 << "nobody" << true << QList<int>{3};
        QTest::newRow("one: a range") << "one" << 3 << "1-2" << false << QList<int>{3};
        QTest::newRow("one: nothing chosen, a name set") << "one" << 0 << " acc4 " << false << QList<int>{4};
        QTest::newRow("many: a range set, submit") << "many" << 3 << "1-2" << false << QList<int>{3, 1, 2};
        QTest::newRow("many: a name") << "many" << 3 << "acc5" << true << QList<int>{3};
        QTest::newRow("many: no number") << "many" << 3 << "a-b" << false << QList<int>{3};
        QTest::newRow("address: a range set, submit") << "address" << 3 << "4-5" << false << QList<int>{3, 4, 5};
        QTest::newRow("address: a name") << "address" << 3 << "acc5" << true << QList<int>{3};
    }
    void fieldShowsOnlyTheChoice()
    {
        QFETCH(QString, kind);
        QFETCH(int, clicked);
        QFETCH(QString, entry);
        QFETCH(bool, byEnter);
        QFETCH(QList<int>, chosen);
        const QList<Wallet> all = makeWallets(6);
        QList<int> handed;
        auto onChange = [&](const QList<Wallet>& w) { handed = serials(w); };
        WalletPicker* picker = kind == "address"
                                   ? static_cast<WalletPicker*>(new WalletAddressView({}, onChange))
                                   : new WalletAccountSelectView(onChange, true, kind == "one");
        picker->setWalletSource([&] { return all; });
        auto* form = new QWidget;
        (new QVBoxLayout(form))->addWidget(picker);
        Host host(form);
        if (clicked) {
            WalletAlertView* list = picker->openDropDown();
            QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                              list->list()->visualRect(list->model()->index(clicked - 1)).center());
            list->close();
        }
        if (byEnter) {
            picker->field()->setFocus();
            picker->field()->end(false);
            if (!entry.startsWith(QStringLiteral("acc3")))
                picker->field()->selectAll();
            QTest::keyClicks(picker->field(), entry.startsWith(QStringLiteral("acc3")) ? entry.mid(4) : entry);
            QTest::keyClick(picker->field(), Qt::Key_Return);
        } else {
            picker->field()->setText(entry); // whole, with no key event and the focus elsewhere
            WalletPicker::commitEdits(form);  // what a form does before it reads its pickers
        }
        QCOMPARE(serials(picker->chosen()), chosen);
        QCOMPARE(handed, chosen);
        const QString shown = kind == "address" ? walletpick::addressText(picker->chosen())
                                                : walletpick::accountText(picker->chosen());
        QCOMPARE(picker->field()->text(), shown);
    }

    void defaultSourceIsTheWalletList()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("w.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd\r\n"
                "1,a,0x01,k1,,,,,\r\n2,b,0x02,k2,,,,,\r\n3,c,0x03,k3,,,,,\r\n");
        f.close();
        ProviderContainer ref;
        GlobalRef::instance().ref = &ref;
        QVERIFY(importWalletDataProvider(ref).importFile(csv));
        importWalletDataProvider(ref).filterWallet(QStringLiteral("b")); // the Wallet page's filter plays no part
        auto* view = new WalletAccountSelectView({}, true, false);
        Host host(view);
        typeAndEnter(view->field(), QStringLiteral("1-3"));
        QCOMPARE(view->field()->text(), QStringLiteral("a、b、c"));
        GlobalRef::instance().ref = nullptr;
    }

    void selectedButton()
    {
        QStringList log;
        auto tap = [&](const QString& t) { log << "tap:" + t; };
        auto choice = [&](const QString& t) { log << "choice:" + t; };

        SelectedButton plain(false, QStringLiteral("Title"), {}, tap, choice);
        QCOMPARE(plain.label(), QStringLiteral("Title"));
        plain.show();
        QTest::mouseClick(&plain, Qt::LeftButton);
        QCOMPARE(log, (QStringList{"tap:Title", "choice:Title"}));

        SelectedButton single(true, QStringLiteral("Title"), {QStringLiteral("only")}, tap, choice);
        QCOMPARE(single.label(), QStringLiteral("only"));
        log.clear();
        single.show();
        QTest::mouseClick(&single, Qt::LeftButton);
        QCOMPARE(log, (QStringList{"tap:Title", "choice:only"}));

        const QStringList opts{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        SelectedButton chosen(true, QStringLiteral("Pair"), opts, tap, choice, QStringLiteral("b"));
        QCOMPARE(chosen.label(), QStringLiteral("b"));
        QCOMPARE(chosen.displayText(), QStringLiteral("Pair: b"));
        SelectedButton notSel(false, QStringLiteral("Pair"), opts, tap, choice, QStringLiteral("b"));
        QCOMPARE(notSel.label(), QStringLiteral("Pair")); // chosen only counts when selected

        SelectedButton menu(false, QStringLiteral("Pair"), opts, tap, choice);
        menu.show();
        log.clear();
        QTest::mouseClick(&menu, Qt::LeftButton);
        QVERIFY(menu.menu());
        QCOMPARE(menu.menu()->pos(), menu.mapToGlobal(QPoint(0, 45)));
        QVERIFY(menu.menu()->width() >= 110);
        QWidget* row = menu.menu()->findChild<QWidget*>(QStringLiteral("choiceItem_c"));
        QVERIFY(row);
        QCOMPARE(row->height(), 48);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(menu.label(), QStringLiteral("c"));
        QCOMPARE(log, (QStringList{"tap:Pair", "choice:c"}));

        // new arguments without a chosen option: back to the title
        chosen.setArgs(false);
        QCOMPARE(chosen.label(), QStringLiteral("Pair"));
        QVERIFY(!chosen.isSelected());
    }

    void selectedButton2()
    {
        QStringList got;
        const QStringList opts{QStringLiteral("ETH"), QStringLiteral("ARB")};
        SelectedButton2 b(false, QStringLiteral("选择链"), opts, [&](const QString& o) { got << o; });
        b.resize(400, 45);
        b.show();
        QCOMPARE(b.label(), QStringLiteral("选择链"));
        QCOMPARE(b.height(), 45);
        QTest::mouseClick(&b, Qt::LeftButton);
        QVERIFY(b.menu());
        QCOMPARE(b.menu()->pos(), b.mapToGlobal(QPoint(0, 55)));
        QVERIFY(b.menu()->width() >= 400);
        b.menu()->pick(QStringLiteral("ARB"));
        QCOMPARE(b.label(), QStringLiteral("ARB"));
        QVERIFY(b.isSelected());
        QCOMPARE(got, QStringList{QStringLiteral("ARB")});

        b.setArgs(false);
        QCOMPARE(b.label(), QStringLiteral("选择链"));
        b.setArgs(false, QStringLiteral("ETH"));
        QCOMPARE(b.label(), QStringLiteral("ETH"));
        QVERIFY(b.isSelected());

        SelectedButton2 off(false, QStringLiteral("p"), opts, [&](const QString& o) { got << o; }, true);
        off.resize(400, 45);
        off.show();
        QTest::mouseClick(&off, Qt::LeftButton);
        QVERIFY(!off.menu());
    }
};

QTEST_MAIN(TestWalletSelectors)
#include "tst_wallet_selectors.moc"
