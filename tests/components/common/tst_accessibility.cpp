// Keyboard and assistive-tool access of the shared controls: names, actions, Tab, Enter / Space, Escape
// and pop-up lists as assistive tools see them (through QAccessible, as the AT-SPI bridge does).
#include "components/common/accessibility.h"
#include "components/common/chain_chooser.h"
#include "components/common/common_input.h"
#include "components/common/custom_tab_bar.h"
#include "components/transfer/wallet_transfer_input.h"
#include "components/wallet/wallet_list_model.h"
#include "components/wallet/wallet_list_view.h"
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "provider/wallet_info_provider.h"
#include "support/transfer_gui.h"
#include "utils/global_ref.h"
#include "components/common/choice_item.h"
#include "components/common/common_button.h"
#include "components/common/task_edit_bar.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_alert_view.h"
#include "support/gui_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

namespace {
QAccessibleInterface* iface(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

void doAction(QObject* o, const QString& action)
{
    QAccessibleInterface* i = iface(o);
    QVERIFY(i && i->actionInterface());
    QVERIFY2(i->actionInterface()->actionNames().contains(action),
             qPrintable(i->actionInterface()->actionNames().join(',')));
    i->actionInterface()->doAction(action);
}

// The accessibility bridge at work, as under a screen reader: every change a widget announces (a label
// given its text while it is made, say) makes and keeps its interface at once.
struct ActiveBridge {
    QAccessible::UpdateHandler before;
    ActiveBridge()
    {
        QAccessible::setActive(true);
        before = QAccessible::installUpdateHandler([](QAccessibleEvent* e) { (void)e->accessibleInterface(); });
    }
    ~ActiveBridge()
    {
        QAccessible::installUpdateHandler(before);
        QAccessible::setActive(false);
    }
};

QList<int> serials(const QList<Wallet>& ws)
{
    QList<int> out;
    for (const Wallet& w : ws)
        out << w.serialNum;
    return out;
}
} // namespace

class TstAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        guiTestLoadAssets();
        a11y::install();
    }

    // The task action bar: real buttons, named by their labels, reached by Tab in reading order and
    // pressed by Enter, Space and the assistive press action.
    void taskBarIsKeyboardAndScreenReaderOperable()
    {
        QStringList ran;
        QWidget host;
        auto* col = new QVBoxLayout(&host);
        auto* before = new QLineEdit(&host);
        col->addWidget(before);
        auto* bar = new TaskEditBar([&] { ran << "create"; }, [&] { ran << "delete"; }, [&] { ran << "start"; },
                                    [&] { ran << "stop"; }, &host);
        col->addWidget(bar);
        host.show();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        before->setFocus();
        const char* names[] = {"Create", "Start", "Stop", "Delete"};
        for (const char* n : names) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* f = QApplication::focusWidget();
            QVERIFY(qobject_cast<IconLabelButton*>(f));
            QAccessibleInterface* i = iface(f);
            QCOMPARE(i->role(), QAccessible::Button);
            QCOMPARE(i->text(QAccessible::Name), QLatin1String(n));
        }
        QCOMPARE(ran, QStringList());
        // the focused control is marked by a ring around it
        auto* ring = host.findChild<QWidget*>(QStringLiteral("focusRing"));
        QVERIFY(ring && ring->isVisible());
        QVERIFY(ring->geometry().contains(QRect(QApplication::focusWidget()->mapTo(&host, QPoint(0, 0)),
                                                QApplication::focusWidget()->size())));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // Delete has the focus
        QTRY_COMPARE(ran, QStringList{"delete"});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(ran, (QStringList{"delete", "delete"}));
        doAction(bar->findChild<QWidget*>("taskStart"), QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(ran.last(), QStringLiteral("start"));
        // a click does not move the focus away from where the user was typing
        before->setFocus();
        QVERIFY(!ring->isVisible()); // not a keyboard move: no ring
        QTest::mouseClick(bar->findChild<QWidget*>("taskCreate"), Qt::LeftButton);
        QCOMPARE(ran.last(), QStringLiteral("create"));
        QCOMPARE(QApplication::focusWidget(), before);
    }

    // A choice box tells whether it is selected; a toggle from an assistive tool is a tap and leaves the
    // selection to the screen.
    void choiceItemIsACheckBoxWhoseToggleTaps()
    {
        int taps = 0;
        ChoiceItem item(QStringLiteral("ETH"), false, [&] { ++taps; });
        item.show();
        QAccessibleInterface* i = iface(&item);
        QCOMPARE(i->role(), QAccessible::CheckBox);
        QCOMPARE(i->text(QAccessible::Name), QStringLiteral("ETH"));
        QVERIFY(!i->state().checked);
        doAction(&item, QAccessibleActionInterface::toggleAction());
        QCOMPARE(taps, 1);
        QVERIFY(!item.isSelected());
        QVERIFY(!i->state().checked);
        item.setSelected(true);
        QVERIFY(i->state().checked);
        QCOMPARE(taps, 1);
    }

    // A picture that acts as a button becomes one: named, focusable, pressed by its action, by Enter
    // and by Space, with the press landing where the mouse would.
    void pressableLabel()
    {
        QWidget host;
        auto* col = new QVBoxLayout(&host);
        auto* pic = new QLabel(&host);
        pic->setFixedSize(20, 20);
        col->addWidget(pic);
        int presses = 0;
        struct Filter : QObject {
            int* n;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::MouseButtonRelease)
                    ++*n;
                return false;
            }
        } filter;
        filter.n = &presses;
        pic->installEventFilter(&filter);
        bool on = false;
        a11y::makePressable(pic, {.name = QStringLiteral("全选"), .checkBox = true, .checked = [&] { return on; }});
        host.show();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QAccessibleInterface* i = iface(pic);
        QCOMPARE(i->role(), QAccessible::CheckBox);
        QCOMPARE(i->text(QAccessible::Name), QStringLiteral("全选"));
        QVERIFY(i->state().focusable);
        QVERIFY(!i->state().checked);
        on = true;
        QVERIFY(i->state().checked);
        doAction(pic, QAccessibleActionInterface::toggleAction());
        QCOMPARE(presses, 1);
        QVERIFY(pic->focusPolicy() & Qt::TabFocus);
        pic->setFocus();
        QTest::keyClick(pic, Qt::Key_Space);
        QTest::keyClick(pic, Qt::Key_Enter);
        QCOMPARE(presses, 3);
    }

    // A wallet picker's list through assistive tools alone: each row is a check item whose Toggle ticks
    // or unticks its wallet (in a one-wallet picker the tick moves), and "全选" is a button whose press
    // chooses every wallet and then none.
    void pickerListActsThroughActions_data()
    {
        QTest::addColumn<bool>("oneWallet");
        QTest::newRow("many wallets") << false;
        QTest::newRow("one wallet") << true;
    }
    void pickerListActsThroughActions()
    {
        QFETCH(bool, oneWallet);
        ActiveBridge bridge;
        QWidget host;
        host.resize(700, 600);
        auto* col = new QVBoxLayout(&host);
        auto* picker = new WalletAccountSelectView({}, true, oneWallet, &host);
        picker->setWalletSource([] {
            QList<Wallet> all;
            for (int i = 1; i <= 3; ++i) {
                Wallet w;
                w.serialNum = i;
                w.accountName = QStringLiteral("acct%1").arg(i);
                w.address = QStringLiteral("0x%1").arg(i, 40, 10, QLatin1Char('0'));
                all << w;
            }
            return all;
        });
        col->addWidget(picker);
        col->addStretch(1);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // the field's arrow opens the list
        QAccessibleInterface* arrow = iface(picker->field()->arrow());
        QCOMPARE(arrow->text(QAccessible::Name), QStringLiteral("选择钱包"));
        arrow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(picker->dropDown() && picker->dropDown()->isVisible());
        QPointer<WalletAlertView> alert = picker->dropDown();
        QAccessibleInterface* list = iface(alert->list());
        QCOMPARE(list->childCount(), 3);
        auto row = [&](int r) { return list->child(r); };
        auto toggle = [&](int r) {
            QAccessibleInterface* i = row(r);
            QVERIFY(i && i->actionInterface());
            QVERIFY2(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()),
                     qPrintable(i->actionInterface()->actionNames().join(',')));
            i->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        };
        QCOMPARE(row(1)->text(QAccessible::Name), QStringLiteral("2    acct2"));
        QVERIFY(row(1)->state().checkable);
        QVERIFY(!row(1)->state().checked);
        toggle(1);
        QCOMPARE(serials(picker->chosen()), QList<int>{2});
        QVERIFY(row(1)->state().checked);
        toggle(0);
        QCOMPARE(serials(picker->chosen()), oneWallet ? QList<int>{1} : (QList<int>{2, 1}));
        QCOMPARE(row(1)->state().checked, !oneWallet);
        toggle(0);
        QCOMPARE(serials(picker->chosen()), oneWallet ? QList<int>{} : QList<int>{2});
        QVERIFY(!row(0)->state().checked);
        // and a second press closes it
        auto closeByArrow = [&] {
            arrow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTRY_VERIFY(!alert);
        };
        if (oneWallet) {
            QVERIFY(!alert->selectAllLabel());
            closeByArrow();
            return;
        }
        QAccessibleInterface* all = iface(alert->selectAllLabel());
        QCOMPARE(all->text(QAccessible::Name), QStringLiteral("全选"));
        doAction(alert->selectAllLabel(), QAccessibleActionInterface::pressAction());
        QCOMPARE(serials(picker->chosen()), (QList<int>{2, 1, 3}));
        QCOMPARE(all->text(QAccessible::Name), QStringLiteral("取消全选"));
        doAction(alert->selectAllLabel(), QAccessibleActionInterface::pressAction());
        QVERIFY(picker->chosen().isEmpty());
        closeByArrow();
    }

    // A choice button's open pop-up is its child for assistive tools, and its rows are named buttons.
    void popupOfAChoiceButtonIsReachable()
    {
        QWidget host;
        auto* col = new QVBoxLayout(&host);
        QString picked;
        auto* b = new SelectedButton(false, QStringLiteral("zksync交互"), {QStringLiteral("A"), QStringLiteral("B")},
                                     {}, [&](const QString& o) { picked = o; }, std::nullopt, &host);
        col->addWidget(b);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QAccessibleInterface* i = iface(b);
        QCOMPARE(i->text(QAccessible::Name), QStringLiteral("zksync交互"));
        QCOMPARE(i->childCount(), 0);
        doAction(b, QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(i->childCount(), 1);
        QAccessibleInterface* popup = i->child(0);
        QVERIFY(popup);
        QAccessibleInterface* rowB = nullptr;
        for (int k = 0; k < popup->childCount(); ++k)
            if (popup->child(k)->text(QAccessible::Name) == QLatin1String("B"))
                rowB = popup->child(k);
        QVERIFY(rowB);
        QCOMPARE(rowB->role(), QAccessible::Button);
        rowB->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(picked, QStringLiteral("B"));
        QTRY_COMPARE(i->childCount(), 0);
    }

    // Icons drawn in list rows: each row is an item with one named button per icon, pressing where the
    // mouse would; Space presses the current row's first icon.
    void rowIconsAreNamedButtons()
    {
        QStringListModel model({QStringLiteral("acct00001"), QStringLiteral("acct00002")});
        QListView view;
        view.setModel(&model);
        view.resize(300, 200);
        QList<QPoint> clicks;
        struct Filter : QObject {
            QList<QPoint>* out;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::MouseButtonRelease)
                    out->append(static_cast<QMouseEvent*>(e)->position().toPoint());
                return false;
            }
        } filter;
        filter.out = &clicks;
        view.viewport()->installEventFilter(&filter);
        auto iconAt = [&view](int x) {
            return [&view, x](int row) {
                const QRect r = view.visualRect(view.model()->index(row, 0));
                return QRect(x, r.top(), 10, r.height());
            };
        };
        a11y::setRowActions(&view, {{QStringLiteral("勾选"), iconAt(5)}, {QStringLiteral("转账"), iconAt(200)}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAccessibleInterface* list = iface(&view);
        QCOMPARE(list->childCount(), 2);
        QAccessibleInterface* row = list->child(1);
        QCOMPARE(row->role(), QAccessible::ListItem);
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("acct00002"));
        QCOMPARE(row->childCount(), 2);
        QAccessibleInterface* transfer = row->child(1);
        QCOMPARE(transfer->role(), QAccessible::Button);
        QCOMPARE(transfer->text(QAccessible::Name), QStringLiteral("转账 acct00002"));
        QCOMPARE(row->indexOfChild(transfer), 1);
        // the tree reads the same both ways: an icon's parent is its row, a row's parent the list
        QCOMPARE(transfer->parent(), row);
        QCOMPARE(row->parent(), list);
        QCOMPARE(list->indexOfChild(row), 1);
        QCOMPARE(row->child(0)->parent(), row);
        QCOMPARE(row->child(0)->text(QAccessible::Name), QStringLiteral("勾选 acct00002"));
        QVERIFY(!row->child(2));
        QVERIFY(!list->child(2));
        transfer->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks.size(), 1);
        QVERIFY(iconAt(200)(1).contains(clicks.last()));
        // keyboard: Space on the current row presses its first icon
        view.setFocus();
        view.setCurrentIndex(model.index(0, 0));
        QTest::keyClick(&view, Qt::Key_Space);
        QCOMPARE(clicks.size(), 2);
        QVERIFY(iconAt(5)(0).contains(clicks.last()));
        // rows follow the model
        model.removeRows(0, 1);
        QCOMPARE(list->childCount(), 1);
        QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("acct00002"));
        QCOMPARE(list->child(0)->child(1)->text(QAccessible::Name), QStringLiteral("转账 acct00002"));
        QCOMPARE(list->child(0)->child(1)->parent(), list->child(0));
        // and a model set later, or replaced, is followed as well
        QStringListModel other({QStringLiteral("acct00007"), QStringLiteral("acct00008"), QStringLiteral("acct00009")});
        view.setModel(&other);
        QCOMPARE(list->childCount(), 3);
        QCOMPARE(list->child(2)->child(1)->text(QAccessible::Name), QStringLiteral("转账 acct00009"));
        model.insertRows(0, 4); // the old model no longer matters
        QCOMPARE(list->childCount(), 3);
        other.removeRows(0, 3);
        QCOMPARE(list->childCount(), 0);
        QVERIFY(!list->child(0));
    }

    // A view asked about before its icons are declared (a name set first, a tool that was quicker) still
    // shows them: the interface made before is replaced.
    void rowIconsReplaceAnEarlierInterface()
    {
        QStringListModel model({QStringLiteral("acct00001")});
        QListView view;
        view.setModel(&model);
        QAccessibleInterface* before = iface(&view);
        QVERIFY(before);
        a11y::setRowActions(&view, {{QStringLiteral("删除"), [](int) { return QRect(0, 0, 10, 10); }}});
        QAccessibleInterface* list = iface(&view);
        QCOMPARE(list->childCount(), 1);
        QCOMPARE(list->child(0)->childCount(), 1);
        QCOMPARE(list->child(0)->child(0)->text(QAccessible::Name), QStringLiteral("删除 acct00001"));
        QCOMPARE(list->child(0)->child(0)->role(), QAccessible::Button);
    }

    // Qt describes a widget to assistive tools even while it is being destroyed: a list that has the focus
    // hands it over from inside its destructor, and Qt announces that for the list. By then the list's own
    // destructor has run and it is no longer a list: what is given is the plain widget that is left, never
    // rows read from a half-destroyed view.
    void listAskedAboutWhileDestroyedIsNoLongerAList()
    {
        // Asks about the list when it hands the focus over, as Qt's announcement does.
        struct Asker : QObject {
            bool destroying = false;
            int asked = 0;
            QList<QAccessible::Role> roles;
            bool eventFilter(QObject* o, QEvent* e) override
            {
                if (destroying && e->type() == QEvent::FocusAboutToChange) {
                    ++asked;
                    if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o)) {
                        roles << i->role();
                        for (int k = 0; k < i->childCount(); ++k)
                            if (QAccessibleInterface* c = i->child(k))
                                c->text(QAccessible::Name);
                    }
                }
                return false;
            }
        } asker;
        QStringListModel model({QStringLiteral("acct00001"), QStringLiteral("acct00002")});
        auto* view = new QListView;
        view->setModel(&model);
        a11y::setRowActions(view, {{QStringLiteral("删除"), [](int) { return QRect(0, 0, 10, 10); }}});
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        view->setFocus();
        QVERIFY(view->hasFocus());
        QCOMPARE(iface(view)->role(), QAccessible::List);
        QCOMPARE(iface(view)->childCount(), 2);
        view->installEventFilter(&asker);
        asker.destroying = true;
        delete view;
        QCOMPARE(asker.asked, 1);
        QVERIFY2(!asker.roles.contains(QAccessible::List), "a view being destroyed was described as a list of rows");
    }

    // Text put in whole by an assistive tool (no key events, so no textEdited) is read as typed text is:
    // the shared fields (searches included), the transfer amount and the withdrawal dialog's fields.
    void fieldsReadTextSetByAssistiveTools()
    {
        auto setByTool = [](QWidget* field, const QString& text) {
            QAccessibleInterface* i = iface(field);
            QVERIFY(i && i->editableTextInterface() && i->textInterface());
            i->editableTextInterface()->replaceText(0, i->textInterface()->characterCount(), text);
            QCOMPARE(i->text(QAccessible::Value), text);
        };
        QString seen;
        CommonInput plain(QStringLiteral("网络费用"), [&](const QString& t) { seen = t; });
        setByTool(&plain, QStringLiteral("12"));
        QCOMPARE(seen, QStringLiteral("12"));
        SearchInput search(QStringLiteral("搜索钱包"), [&](const QString& t) { seen = t; });
        setByTool(&search, QStringLiteral("acct0001"));
        QCOMPARE(seen, QStringLiteral("acct0001"));
        WalletTransferInput amount([&](const QString& t) { seen = t; });
        setByTool(amount.field(), QStringLiteral("0.001"));
        QCOMPARE(seen, QStringLiteral("0.001"));

        ProviderContainer ref;
        GlobalRef::instance().ref = &ref;
        {
            WalletWithdrawDialogWidget d(&ref, QStringLiteral("okx"));
            setByTool(d.findChild<CommonInput*>(QStringLiteral("tokenInput")), QStringLiteral("usdt"));
            setByTool(d.findChild<CommonInput*>(QStringLiteral("chainInput")), QStringLiteral("usdt-erc20"));
            setByTool(d.findChild<CommonInput*>(QStringLiteral("amountInput")), QStringLiteral("2"));
            setByTool(d.findChild<CommonInput*>(QStringLiteral("delayInput")), QStringLiteral("1-3"));
            QCOMPARE(d.tokenName(), QStringLiteral("USDT"));
            QCOMPARE(d.chainName(), QStringLiteral("USDT-ERC20"));
            QCOMPARE(d.amount(), QStringLiteral("2"));
            QCOMPARE(d.delay().value_or(QString()), QStringLiteral("1-3"));
        }
        GlobalRef::instance().ref = nullptr;
    }

    // What a tool puts in a field obeys the field's own rules: a read-only field keeps its text, a
    // validator refuses what it refuses from the keyboard, and a masked field (a key) shows tools only
    // its mask while it still takes the text.
    void toolEditsObeyTheFieldsRules_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("put");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("shown");
        QTest::newRow("read-only") << 0 << "9" << "0.5" << "0.5";
        QTest::newRow("number refuses letters") << 1 << "abc" << "" << "";
        QTest::newRow("number takes digits") << 1 << "12" << "12" << "12";
        QTest::newRow("masked") << 2 << "0xsecret" << "0xsecret" << "";
    }
    void toolEditsObeyTheFieldsRules()
    {
        QFETCH(int, kind);
        QFETCH(QString, put);
        QFETCH(QString, kept);
        QFETCH(QString, shown);
        CommonInput field(QStringLiteral("hint"), {},
                          kind == 1 ? CommonInput::Kind::number : kind == 2 ? CommonInput::Kind::masked : CommonInput::Kind::text);
        if (kind == 0) {
            field.setText(QStringLiteral("0.5"));
            field.setReadOnly(true);
        } else if (kind == 1) {
            field.setFilter(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*"))));
        }
        QAccessibleInterface* i = iface(&field);
        QVERIFY(i && i->editableTextInterface() && i->textInterface());
        i->editableTextInterface()->replaceText(0, i->textInterface()->characterCount(), put);
        QCOMPARE(field.text(), kept);
        if (kind == 2) {
            QVERIFY(i->state().passwordEdit);
            QVERIFY(!i->text(QAccessible::Value).contains(QStringLiteral("secret")));
            QVERIFY(!i->textInterface()->text(0, i->textInterface()->characterCount()).contains(QStringLiteral("secret")));
            QCOMPARE(i->textInterface()->characterCount(), int(put.size()));
        } else {
            QCOMPARE(i->text(QAccessible::Value), shown);
        }
    }

    // A menu item pressed through its action closes the menu, as a click does (the chain menu).
    void menuClosesAfterItsItemIsPressed()
    {
        QWidget host;
        auto* col = new QVBoxLayout(&host);
        auto* chooser = new ChainChooser({QStringLiteral("ETH"), QStringLiteral("BSC")}, QStringLiteral("ETH"), &host);
        chooser->setCaption(QStringLiteral("RPC"));
        col->addWidget(chooser);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        doAction(chooser, QAccessibleActionInterface::pressAction());
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = chooser->findChild<QMenu*>()) && menu->isVisible());
        QAccessibleInterface* m = iface(menu);
        QAccessibleInterface* bsc = nullptr;
        for (int k = 0; k < m->childCount(); ++k)
            if (m->child(k)->text(QAccessible::Name) == QLatin1String("BSC"))
                bsc = m->child(k);
        QVERIFY(bsc && bsc->actionInterface());
        bsc->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(chooser->current(), QStringLiteral("BSC"));
        QTRY_VERIFY(!menu || !menu->isVisible());
        QCOMPARE(iface(chooser)->text(QAccessible::Name), QStringLiteral("RPC BSC"));
    }

    // A wallet row's name says what its balance column shows: loading, FAIL, or the balance.
    void walletRowNamesFollowTheBalance()
    {
        QTemporaryDir dir;
        ProviderContainer ref;
        GlobalRef::instance().ref = &ref;
        transfertest::loadWallets(ref, 2, dir.path());
        {
            WalletListView view(&ref);
            view.resize(1200, 400);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QAccessibleInterface* list = iface(view.findChild<QListView*>(QStringLiteral("walletRows")));
            QCOMPARE(list->childCount(), 2);
            const QString address = importWalletDataProvider(ref).state().wallets.at(0).address;
            auto name = [&] { return list->child(0)->text(QAccessible::Name); };
            QVERIFY2(name().startsWith(QStringLiteral("1 w1 ") + address), qPrintable(name()));
            WalletInfoNotifier& record = walletInfoProvider(ref, address);
            record.begin();
            const QString loading = name();
            QVERIFY2(loading.endsWith(QStringLiteral("查询中")), qPrintable(loading));
            record.fail(QStringLiteral("timed out after 30 s"));
            const QString failed = name();
            QVERIFY2(failed.endsWith(QStringLiteral("FAIL")), qPrintable(failed));
            record.begin();
            record.succeed(QStringLiteral("ETH"), QStringLiteral("1.5"), QStringLiteral("1.5"), std::nullopt);
            const QString shown = name();
            const QString balance = view.findChild<QListView*>(QStringLiteral("walletRows"))->model()->index(0, 0).data(WalletListModel::BalanceRole).toString();
            QVERIFY2(shown.endsWith(QLatin1Char(' ') + balance) && balance != QLatin1String("--"), qPrintable(shown));
            QVERIFY(loading != failed && failed != shown && loading != shown);
        }
        GlobalRef::instance().ref = nullptr;
    }

    // Modality holds for assistive tools too: while a modal dialog is open over a window, the actions of
    // that window's controls (buttons of every kind, pressable pictures, row icons, checkable rows,
    // pop-up buttons) do nothing, as clicks there do nothing; the dialog's own controls act, and once it
    // is closed the window's act again.
    void modalDialogBlocksActionsBehindIt()
    {
        QWidget window;
        window.resize(600, 400);
        auto* col = new QVBoxLayout(&window);
        QStringList done;
        auto* create = new CommonButton(QStringLiteral("Create"), [&] { done << QStringLiteral("Create"); }, {}, &window);
        auto* plain = new QPushButton(QStringLiteral("✕"), &window);
        QObject::connect(plain, &QPushButton::clicked, [&] { done << QStringLiteral("push"); });
        auto* box = new QCheckBox(QStringLiteral("日期"), &window);
        auto* pic = new QLabel(QStringLiteral("全选"), &window);
        pic->setFixedSize(40, 20);
        struct Filter : QObject {
            QStringList* out;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::MouseButtonRelease)
                    out->append(QStringLiteral("clicked"));
                return false;
            }
        } filter;
        filter.out = &done;
        a11y::makePressable(pic, {});
        auto* chooser = new ChainChooser({QStringLiteral("ETH"), QStringLiteral("BSC")}, QStringLiteral("ETH"), &window);
        QStringListModel model({QStringLiteral("acct00001")});
        auto* rows = new QListView(&window);
        a11y::setRowActions(rows, {{QStringLiteral("转账"), [](int) { return QRect(5, 2, 10, 10); }}});
        rows->setModel(&model);
        rows->viewport()->installEventFilter(&filter);
        QStringListModel ticks({QStringLiteral("acct00002")});
        auto* checks = new QListView(&window);
        a11y::setCheckableRows(checks, {.checked = [](int) { return false; }, .toggle = [&](int) { done << QStringLiteral("tick"); }});
        checks->setModel(&ticks);
        auto* field = new QLineEdit(QStringLiteral("0.5"), &window);
        field->setAccessibleName(QStringLiteral("amount"));
        auto* tabs = new CustomTabBar({QStringLiteral("多对一转账"), QStringLiteral("一对多转账")}, nullptr, &window);
        for (QWidget* w : std::initializer_list<QWidget*>{create, plain, box, pic, chooser, rows, checks, field, tabs})
            col->addWidget(w);
        pic->installEventFilter(&filter);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        create->setFocus();
        // The ways a tool puts text in: the whole value, an edit of the text, a caret move; a tab switch and
        // a focus move.
        auto editAll = [&] {
            QAccessibleInterface* f = iface(field);
            QVERIFY(f && f->editableTextInterface() && f->textInterface());
            f->setText(QAccessible::Value, QStringLiteral("9"));
            f->editableTextInterface()->replaceText(0, f->textInterface()->characterCount(), QStringLiteral("7"));
            f->editableTextInterface()->insertText(0, QStringLiteral("1"));
            f->textInterface()->setCursorPosition(0);
            f->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
            QAccessibleInterface* bar = iface(tabs);
            QCOMPARE(bar->childCount(), 2);
            QCOMPARE(bar->child(1)->text(QAccessible::Name), QStringLiteral("一对多转账"));
            bar->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };

        // every control's first action, and the row's icon and tick
        auto actAll = [&] {
            for (QWidget* w : std::initializer_list<QWidget*>{create, plain, box, pic}) {
                QAccessibleInterface* i = iface(w);
                QVERIFY2(i && i->actionInterface() && !i->actionInterface()->actionNames().isEmpty(),
                         qPrintable(i->text(QAccessible::Name)));
                i->actionInterface()->doAction(i->actionInterface()->actionNames().first());
            }
            iface(chooser)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            iface(rows)->child(0)->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            iface(checks)->child(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QTest::qWait(150); // a pressed button's click comes after its animation
        };
        QDialog* dialog = new QDialog(&window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* inside = new CommonButton(QStringLiteral("转账"), [&] { done << QStringLiteral("inside"); }, {}, dialog);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        actAll();
        QCOMPARE(done, QStringList());
        QVERIFY(a11y::blockedByModal(create));
        QVERIFY(!a11y::blockedByModal(inside));
        QVERIFY(!box->isChecked());
        QVERIFY(!chooser->findChild<QMenu*>() || !chooser->findChild<QMenu*>()->isVisible());
        field->setCursorPosition(3);
        editAll();
        QCOMPARE(field->text(), QStringLiteral("0.5"));
        QCOMPARE(field->cursorPosition(), 3);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(window.focusWidget(), create);
        iface(inside)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(done, QStringList{QStringLiteral("inside")});

        done.clear();
        dialog->close();
        QTRY_VERIFY(!a11y::blockedByModal(create));
        actAll();
        QVERIFY(box->isChecked());
        QTRY_VERIFY(chooser->findChild<QMenu*>() && chooser->findChild<QMenu*>()->isVisible());
        chooser->findChild<QMenu*>()->close();
        editAll();
        QCOMPARE(field->text(), QStringLiteral("17"));
        QCOMPARE(field->cursorPosition(), 0);
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(window.focusWidget(), field);
        done.sort();
        QCOMPARE(done, (QStringList{"Create", "clicked", "clicked", "push", "tick"}));
    }

    // Escape closes an overlay dialog the focus is in; showing it moves the focus into it.
    void escapeClosesAnOverlay()
    {
        QWidget window;
        window.resize(400, 300);
        auto* outside = new CommonButton(QStringLiteral("outside"), {}, {}, &window);
        auto* overlay = new QWidget(&window);
        overlay->setGeometry(window.rect());
        auto* field = new QLineEdit(overlay);
        a11y::closeOnEscape(overlay);
        overlay->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        outside->setFocus();
        overlay->show();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!overlay->isVisible());
    }
};

QTEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
