// The application's one style sheet: no widget carries a sheet of its own, and the controls that take
// their look from it by class, name or role draw as they should (fill, inner spacing, row height).
#include "app/main_window.h"
#include "app/theme.h"
#include "components/common/chain_chooser.h"
#include "components/common/common_input.h"
#include "components/common/palette.h"
#include "components/history/history_dialog_widget.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_address_view.h"
#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "utils/run_journal.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {
// Lists root and its descendants that have a sheet set directly on them, as entries like
// `QLineEdit "name"`. Callers compare the list with an empty one, so a failure names the widgets
// at fault. The application's sheet does not count, since styleSheet() returns just what was set
// on that widget.
QStringList ownSheets(const QWidget* root)
{
    QStringList out;
    // findChildren leaves out the object it is called on, so root is put in by hand.
    QList<const QWidget*> all{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        all << w;
    for (const QWidget* w : all)
        if (!w->styleSheet().isEmpty())
            out << QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), w->objectName());
    return out;
}

// The first column where the field with text differs from the field without it.
int firstInk(const QImage& with, const QImage& without)
{
    // Columns are the outer loop, so the first difference found is the leftmost one. Both images
    // must have the same size, as only the size of the first is read.
    for (int x = 0; x < with.width(); ++x)
        for (int y = 0; y < with.height(); ++y)
            if (with.pixel(x, y) != without.pixel(x, y))
                return x;
    // Identical images give -1, which also fails the caller's check: for an expected 19 it is 20
    // away, and 2 is allowed.
    return -1;
}

// Column 3 lies left of the smallest text start tested (19), so typed text does not cover the
// sampled pixel.
QRgb fillOf(const QImage& img) { return img.pixel(3, 5); }
} // namespace

class TestTheme : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    void initTestCase()
    {
        startGui();
    }

    void noWidgetCarriesItsOwnStyleSheet()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(ownSheets(&w), QStringList());

        RunJournal journal;
        QVERIFY(journal.open(m_tmp.filePath("journal.db")));
        // The journal is declared before the dialog that is given it, so it is destroyed after it.
        HistoryDialogWidget history(journal);
        history.show();
        QCOMPARE(ownSheets(&history), QStringList());

        ChainChooser chooser({QStringLiteral("ETH"), QStringLiteral("ARB")}, QStringLiteral("ETH"));
        chooser.show();
        QMenu* menu = chooser.openMenu();
        QCOMPARE(ownSheets(menu), QStringList());
        menu->close();

        // Not shown: the check reads the sheet property and needs nothing drawn.
        WalletAccountSelectView picker({}, true, false);
        QCOMPARE(ownSheets(&picker), QStringList());
    }

    // Each kind of text field: its fill, and where its text begins (border, inner spacing, and what
    // sits at its left: the search glass or the wallet count box).
    void fieldsTakeTheirLookFromTheSheet_data()
    {
        // Rows hold factories, not widgets, so each widget is built when its row runs and belongs
        // to that run.
        QTest::addColumn<std::function<QWidget*()>>("make");
        QTest::addColumn<QRgb>("fill");
        QTest::addColumn<int>("textLeft");
        const QRgb field = qRgb(0x2B, 0x2E, 0x41), dark = qRgb(0x19, 0x1D, 0x31);
        // The lambda is wrapped by hand because << takes the type it is given, and that must be
        // the column's type.
        QTest::newRow("input") << std::function<QWidget*()>([] { return new CommonInput(QString(), {}); }) << field << 19;
        QTest::newRow("search") << std::function<QWidget*()>([] { return new SearchInput(QString(), {}); }) << field << 39;
        QTest::newRow("address picker")
            << std::function<QWidget*()>([] { return new WalletAddressView({}, {}); }) << field << 19;
        QTest::newRow("account picker")
            << std::function<QWidget*()>([] { return new WalletAccountSelectView({}, false, false); }) << field << 48;
        // Differs from the row above in the second argument alone, which turns the fill dark and
        // leaves the text start at 48.
        QTest::newRow("account picker in a dialog")
            << std::function<QWidget*()>([] { return new WalletAccountSelectView({}, true, false); }) << dark << 48;
    }
    void fieldsTakeTheirLookFromTheSheet()
    {
        QFETCH(std::function<QWidget*()>, make);
        QFETCH(QRgb, fill);
        QFETCH(int, textLeft);
        std::unique_ptr<QWidget> host(make());
        // The made widget may be the line edit itself or contain one; findChild would not return
        // the widget itself.
        auto* edit = qobject_cast<QLineEdit*>(host.get());
        if (!edit)
            edit = host->findChild<QLineEdit*>();
        QVERIFY(edit);
        host->resize(300, 44);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        // Placeholder text and a cursor could show in one image and not the other, and firstInk
        // would take them for the text.
        edit->setPlaceholderText(QString());
        edit->clearFocus();
        // The reference image: whatever sits at the left in both grabs cancels out, leaving the
        // typed text as the difference.
        const QImage empty = edit->grab().toImage();
        edit->setText(QStringLiteral("MMMM"));
        edit->setCursorPosition(0);
        const QImage img = edit->grab().toImage();
        // Compared as names so that a failure prints colours such as #2b2e41 instead of plain
        // numbers.
        QCOMPARE(QColor(fillOf(img)).name(), QColor(fill).name());
        const int ink = firstInk(img, empty);
        QVERIFY2(qAbs(ink - textLeft) <= 2, qPrintable(QStringLiteral("text begins at %1").arg(ink)));
    }

    void chainMenuRowsAreRoomy()
    {
        ChainChooser chooser({QStringLiteral("ETH"), QStringLiteral("ARB"), QStringLiteral("OP")}, QStringLiteral("ETH"));
        chooser.show();
        QMenu* menu = chooser.openMenu();
        QTRY_VERIFY(menu->isVisible());
        const QRect first = menu->actionGeometry(menu->actions().first());
        QVERIFY2(first.height() >= 44, qPrintable(QString::number(first.height()))); // 13 + text + 13
        // Sampled in the middle of the row's width, away from the short chain name. Widget
        // coordinates serve as image coordinates, which holds at a device pixel ratio of 1.
        QCOMPARE(menu->grab().toImage().pixel(menu->width() / 2, first.center().y()), qRgb(0x2B, 0x2E, 0x41));
        menu->close();
    }

    // The sheet names its colours by role and every role it names is one the palette has: the sheet in
    // force holds colours only, opaque ones as "#RRGGBB", translucent ones as rgba().
    void sheetColoursComeFromThePalette()
    {
        const QString sheet = theme::styleSheet();
        QCOMPARE(qApp->styleSheet(), sheet);
        // A role left unreplaced would keep its @; the message shows 40 characters from the first
        // one.
        QVERIFY2(!sheet.contains(QLatin1Char('@')), qPrintable(sheet.mid(sheet.indexOf(QLatin1Char('@')), 40)));
        QVERIFY(sheet.contains(QStringLiteral("color: #4762F0;")));
        QCOMPARE(palette::css(palette::kAccent), QStringLiteral("#4762F0"));
        // The last number is the alpha out of 255, so 114 is about 45% opaque.
        QCOMPARE(palette::css(palette::kDimmedText), QStringLiteral("rgba(255,255,255,114)"));
        QVERIFY(sheet.contains(QStringLiteral("color: rgba(255,255,255,114);")));
    }

    void historyTableHeaderIsGreyOnThePanel()
    {
        RunJournal journal;
        // A file name of its own, since the temporary folder is shared by all tests of this class.
        QVERIFY(journal.open(m_tmp.filePath("journal2.db")));
        HistoryDialogWidget history(journal);
        history.show();
        QVERIFY(QTest::qWaitForWindowExposed(&history));
        QHeaderView* header = history.table()->horizontalHeader();
        const QImage img = header->grab().toImage();
        // Taken 4 pixels inside the right end of the first section, to read the background and not
        // the label.
        QCOMPARE(QColor(img.pixel(header->sectionSize(0) - 4, 4)).name(), QStringLiteral("#1f2335"));
        QCOMPARE(QColor(img.pixel(10, img.height() - 1)).name(), QStringLiteral("#3a3e55")); // the rule under it
    }
};

// Written out instead of QTEST_MAIN so that the sheet is applied between creating the application
// and running the tests, which read it from qApp and from drawn widgets.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    theme::apply(app);
    TestTheme t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_theme.moc"
