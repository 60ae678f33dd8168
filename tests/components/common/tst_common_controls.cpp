// The shared controls: a greyed or loading button still runs its action, the search field reports every
// edit (the clearing one too), Enter in a field reaches no dialog button, the chain chooser's menu, the tab
// bar driving its pages, the task action bar, the choice box, the hover tip and the separator colour.
#include "app/theme.h"
#include "components/common/chain_chooser.h"
#include "components/common/choice_item.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/custom_tab_bar.h"
#include "components/common/dialog_header.h"
#include "components/common/labelled_field.h"
#include "components/common/hover_tip_widget.h"
#include "components/common/line.h"
#include "components/common/task_edit_bar.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

class TstCommonControls : public QObject, guitest::GuiFixture {
    Q_OBJECT

private slots:
    void initTestCase() { startGui(); }

    void buttonRunsInEveryLook_data()
    {
        QTest::addColumn<bool>("grey");
        QTest::addColumn<bool>("loading");
        QTest::newRow("plain") << false << false;
        QTest::newRow("grey") << true << false;
        QTest::newRow("loading") << false << true;
    }
    void buttonRunsInEveryLook()
    {
        QFETCH(bool, grey);
        QFETCH(bool, loading);
        int taps = 0;
        CommonButton b(QStringLiteral("保存"), [&] { ++taps; }, {.grey = grey, .loading = loading});
        b.show();
        QCOMPARE(b.size(), QSize(112, 42));
        QTest::mouseClick(&b, Qt::LeftButton);
        QCOMPARE(taps, 1);
        QCOMPARE(b.isGrey(), grey);
        QCOMPARE(b.isLoading(), loading);
    }

    void searchReportsEveryEdit()
    {
        QStringList seen;
        SearchInput s(QStringLiteral("搜索钱包"), [&](const QString& t) { seen.append(t); });
        QCOMPARE(s.placeholderText(), QStringLiteral("搜索钱包"));
        s.show();
        s.setFocus();
        QTest::keyClicks(&s, "w1");
        QTest::keyClick(&s, Qt::Key_Backspace);
        QTest::keyClick(&s, Qt::Key_Backspace);
        QCOMPARE(seen, (QStringList{"w", "w1", "w", ""}));
    }

    void enterStaysInTheField()
    {
        // a dialog whose first push button would otherwise take Enter as its default button
        QDialog d;
        auto* col = new QVBoxLayout(&d);
        auto* close = new QPushButton(QStringLiteral("x"), &d);
        auto* field = new CommonInput(QStringLiteral("hint"), {}, CommonInput::Kind::text, &d);
        col->addWidget(close);
        col->addWidget(field);
        int closed = 0;
        connect(close, &QPushButton::clicked, &d, [&] { ++closed; });
        int returned = 0;
        connect(field, &QLineEdit::returnPressed, &d, [&] { ++returned; });
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        field->setFocus();
        QTest::keyClicks(field, "abc");
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
        QCOMPARE(closed, 0);
        QCOMPARE(returned, 2);
        QVERIFY(d.isVisible());
        QCOMPARE(field->text(), QStringLiteral("abc"));
    }

    void maskedField()
    {
        CommonInput f(QStringLiteral("Enter ApiKey;secretkey"), {}, CommonInput::Kind::masked);
        QCOMPARE(f.echoMode(), QLineEdit::Password);
    }

    void chainChooserMenu()
    {
        const QStringList names{"ETH", "ARB", "OP", "Polygon", "BSC", "zkSync"};
        ChainChooser c(names, QStringLiteral("ETH"));
        c.resize(160, 44);
        c.show();
        QStringList chosen;
        connect(&c, &ChainChooser::chosen, this, [&](const QString& n) { chosen.append(n); });
        QMenu* menu = c.openMenu();
        QVERIFY(menu->minimumWidth() >= 210);
        QCOMPARE(menu->actions().size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(menu->actions().at(i)->text(), names.at(i));
        menu->findChild<QAction*>(QStringLiteral("chain_BSC"))->trigger();
        QCOMPARE(c.current(), QStringLiteral("BSC"));
        QCOMPARE(chosen, QStringList{"BSC"});
        menu->close();
        // the odd file names: "un-checkbox" is the checked look
        QCOMPARE(ChainChooser::checkboxIcon(true), QStringLiteral("un-checkbox.svg"));
        QCOMPARE(ChainChooser::checkboxIcon(false), QStringLiteral("on-checkbox.svg"));
    }

    void tabBarDrivesPages()
    {
        QStackedWidget pages;
        for (int i = 0; i < 3; ++i)
            pages.addWidget(new QWidget);
        CustomTabBar bar({"A", "B", "C"}, &pages);
        QCOMPARE(bar.height(), 60);
        bar.setCurrentIndex(2);
        QCOMPARE(pages.currentIndex(), 2);
        bar.setCurrentIndex(0);
        QCOMPARE(pages.currentIndex(), 0);
    }

    void taskEditBarOrderAndActions()
    {
        QStringList ran;
        TaskEditBar bar([&] { ran << "create"; }, [&] { ran << "delete"; }, [&] { ran << "start"; },
                        [&] { ran << "stop"; });
        bar.resize(600, 40);
        bar.show();
        const char* names[] = {"taskCreate", "taskStart", "taskStop", "taskDelete"};
        const char* labels[] = {"Create", "Start", "Stop", "Delete"};
        int lastX = -1;
        for (int i = 0; i < 4; ++i) {
            auto* item = bar.findChild<IconLabelButton*>(QLatin1String(names[i]));
            QVERIFY(item);
            QVERIFY(item->x() > lastX); // left to right in this order
            lastX = item->x();
            QCOMPARE(item->text(), QLatin1String(labels[i]));
            QTest::mouseClick(item, Qt::LeftButton);
        }
        QCOMPARE(ran, (QStringList{"create", "start", "stop", "delete"}));
    }

    void choiceItem()
    {
        int taps = 0;
        ChoiceItem item(QStringLiteral("Create"), false, [&] { ++taps; });
        QCOMPARE(item.size(), QSize(128, 42));
        item.show();
        QTest::mouseClick(&item, Qt::LeftButton, {}, QPoint(120, 40)); // anywhere in the box
        QCOMPARE(taps, 1);
        item.setSelected(true);
        QVERIFY(item.isSelected());
    }

    void hoverTip()
    {
        QWidget host;
        auto* tip = new HoverTipWidget(QStringLiteral("what.svg"), QStringLiteral("提示"), 200, &host);
        host.show();
        QVERIFY(!tip->isTipVisible());
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), tip->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(tip, &enter);
        QVERIFY(tip->isTipVisible());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(tip, &leave);
        QVERIFY(!tip->isTipVisible());
    }

    // Under the application's style sheet (which sets every widget's font size), a multi-line tip shows
    // every one of its lines inside its box.
    void hoverTipShowsEveryLine()
    {
        const QString sheet = qApp->styleSheet();
        const QFont font = qApp->font();
        theme::apply(*qApp);
        QWidget host;
        const QString text = QStringLiteral("可以在下拉菜单中勾选账户，也可以输入指定序号范围。例如输入1-10并按下回车，"
                                            "则为钱包列表中1-10号钱包。注意，可多次输入，但不要有序号重叠。末行");
        auto* tip = new HoverTipWidget(QStringLiteral("what.svg"), text, 200, &host);
        host.show();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), tip->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(tip, &enter);
        QWidget* box = tip->tipBox();
        QVERIFY(box && box->isVisible());
        const QImage img = box->grab().toImage();
        if (!qEnvironmentVariableIsEmpty("QOR_TIP_PNG"))
            img.save(qEnvironmentVariable("QOR_TIP_PNG"));
        // bands of rows holding white text pixels: one per line; a line cut off at the box's inner edge
        // leaves a band much lower than the others
        QList<int> bandHeights;
        bool inBand = false;
        for (int y = 0; y < img.height(); ++y) {
            bool white = false;
            for (int x = 12; x < img.width() - 12 && !white; ++x)
                white = qGray(img.pixel(x, y)) > 200 && qAlpha(img.pixel(x, y)) > 200;
            if (white && !inBand)
                bandHeights << 0;
            if (white)
                ++bandHeights.last();
            inBand = white;
        }
        qApp->setStyleSheet(sheet);
        qApp->setFont(font);
        QVERIFY(bandHeights.size() >= 4); // the text needs several lines at this width
        const int tallest = *std::max_element(bandHeights.begin(), bandHeights.end());
        QVERIFY2(bandHeights.last() * 10 >= tallest * 7, qPrintable(QStringLiteral("last line %1 px of %2")
                                                                      .arg(bandHeights.last()).arg(tallest)));
    }

    // One builder for captioned fields: the caption names the field for assistive tools (a composite
    // field's inner text field too) and the help describes it; no help, no help icon.
    void labelledFieldNamesItsField_data()
    {
        QTest::addColumn<bool>("composite");
        QTest::addColumn<QString>("help");
        QTest::newRow("text field with help") << false << QStringLiteral("单位为秒");
        QTest::newRow("composite without help") << true << QString();
    }
    void labelledFieldNamesItsField()
    {
        QFETCH(bool, composite);
        QFETCH(QString, help);
        QWidget host;
        QWidget* field = composite ? new QWidget : new CommonInput(QString(), {});
        QLineEdit* inner = composite ? new QLineEdit(field) : nullptr;
        QWidget* box = labelledField(&host, QStringLiteral("转账延迟"), help, field);
        QCOMPARE(field->parentWidget(), box);
        QCOMPARE(field->accessibleName(), QStringLiteral("转账延迟"));
        QCOMPARE(field->accessibleDescription(), help);
        if (inner)
            QCOMPARE(inner->accessibleName(), QStringLiteral("转账延迟"));
        QCOMPARE(box->findChildren<HoverTipWidget*>().size(), help.isEmpty() ? 0 : 1);
        const auto labels = box->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), QStringLiteral("转账延迟"));
    }

    // The dialog header: the title, and a named close icon that rejects the dialog and is never its
    // default button (Enter in a field does not close the dialog).
    void dialogHeaderClosesItsDialog()
    {
        QDialog d;
        auto* col = new QVBoxLayout(&d);
        const DialogHeader header = makeDialogHeader(&d, QStringLiteral("查询余额"), QStringLiteral("balanceClose"));
        col->addLayout(header.row);
        auto* field = new CommonInput(QString(), {});
        col->addWidget(field);
        QSignalSpy rejected(&d, &QDialog::rejected);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(header.title->text(), QStringLiteral("查询余额"));
        QCOMPARE(header.close->objectName(), QStringLiteral("balanceClose"));
        QCOMPARE(header.close->accessibleName(), QStringLiteral("关闭"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(rejected.count(), 0);
        QTest::mouseClick(header.close, Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
    }

    void lineColour()
    {
        const QColor c = Line::color();
        QCOMPARE(c.rgb(), QColor(0xF2, 0xF2, 0xF7).rgb());
        QVERIFY(qAbs(c.alphaF() - 0.08) < 0.01);
        Line l(10, 20);
        QCOMPARE(l.height(), 1);
    }
};

QTEST_MAIN(TstCommonControls)
#include "tst_common_controls.moc"
