// The History view offscreen: newest first, the four filters, hashes in full and copied, the explorer
// address per chain (changed in the Setting page's section), live runs, the CSV export; and its entries
// on the Task and Wallet pages with the cut-off notice.
#include "app/main_window.h"
#include "app/theme.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/history/explorer_settings_view.h"
#include "components/history/history_dialog_widget.h"
#include "components/history/history_model.h"
#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "utils/run_journal.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Pads the hex digits of i on the left with the letter a to 64 places: hash(1) is 0x, 63 times a,
// then 1. Numbers whose hex form itself begins with a can therefore meet a smaller one, as 161
// (a1) gives the same text as 1; keep to numbers that differ when a test tells runs apart by hash.
QString hash(int i) { return QStringLiteral("0x") + QString::number(i, 16).rightJustified(64, QLatin1Char('a')); }

// The id also picks the wallet address, so run 2 belongs to walletfx::address(2) and the filter
// and CSV checks can work the address out from the id. Source, method and arguments are the same
// for every run, which lets the CSV checks spell them out.
JobStart job(quint64 id, const QString& wallet, const QString& kind, const QString& chain, const QDateTime& at)
{
    JobStart j;
    j.id = id;
    j.source = QStringLiteral("task");
    j.kind = kind;
    j.method = QStringLiteral("m");
    j.chain = chain;
    j.walletName = wallet;
    j.walletAddress = walletfx::address(int(id));
    j.arguments = {QStringLiteral("amount=0.1")};
    j.started = at;
    return j;
}
} // namespace

// Catches what QDesktopServices::openUrl would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Must stay a slot: QDesktopServices calls it by its name, "open", which initTestCase
    // registers as text.
    void open(const QUrl& url) { urls << url; }
};

// The slots run in the order they are declared and share m_journal, which initTestCase fills with
// four runs. Row numbers and counts in the tests rest on that content: runsComeInWhileOpen ends
// run 4 and adds run 5, so a test that needs exactly four runs with one still running has to stand
// before it. Tests that need another history open a journal of their own under m_tmp.
class TstHistoryView : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Declared after m_tmp and so destroyed before it: the journal goes first, then the folder
    // that holds its file.
    RunJournal m_journal;
    UrlCatcher m_catcher;
    // Lives from initTestCase to cleanupTestCase and gathers the toasts of all tests in between,
    // so the tests look at last() and not at the whole list.
    walletfx::ToastRecorder* m_toasts = nullptr;

    // The view deletes itself after close(), so a test makes close() its last use of the pointer.
    // Each call builds a new view on the shared journal, with no filter left over from the test
    // before.
    HistoryDialogWidget* openView()
    {
        auto* d = new HistoryDialogWidget(m_journal);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        return d;
    }
    // Reads the rows through the model, so the names come in display order and only for the runs
    // the filters let through; one comparison checks both.
    static QStringList wallets(const HistoryModel* m)
    {
        QStringList out;
        for (int i = 0; i < m->rowCount(); ++i)
            out << m->run(i)->walletName;
        return out;
    }

private slots:
    void initTestCase()
    {
        startGui();
        walletfx::usePrefs(m_tmp.filePath("prefs"));
        // From here on every https address opened through QDesktopServices lands in m_catcher and
        // no browser starts. Other schemes are not caught.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
        m_toasts = new walletfx::ToastRecorder;
        QVERIFY(m_journal.open(m_tmp.filePath("journal.db")));
        const QDateTime now = QDateTime::currentDateTime();
        // Ten days back puts run 1 outside the last seven days and inside the window from 11 to 9
        // days ago, the two ranges the date filter is tried with.
        const QDateTime old = now.addDays(-10);
        m_journal.jobStarted(job(1, QStringLiteral("alice"), QStringLiteral("zksync交互"), QStringLiteral("zkSync"), old));
        m_journal.jobTransaction(1, JobTransaction::sent(hash(1)));
        m_journal.jobTransaction(1, JobTransaction::sent(hash(2)));
        m_journal.jobEnded(1, JobOutcome::success, QStringLiteral("完成tx"));
        m_journal.jobStarted(job(2, QStringLiteral("bob"), QStringLiteral("批量转账"), QStringLiteral("ARB"), now.addSecs(-60)));
        m_journal.jobTransaction(2, JobTransaction::sent(hash(3)));
        m_journal.jobEnded(2, JobOutcome::fail, QStringLiteral("交易失败(reverted)，tx hash：") + hash(3));
        // Made for the CSV export: the name begins with an equals sign, which a spreadsheet would
        // take for a formula, and the empty chain gives a run without an explorer. The reason on
        // the next line holds a comma, quotes and a line break, each of which forces quoting.
        m_journal.jobStarted(job(3, QStringLiteral("=cmd|' /C calc'!A0"), QStringLiteral("zksync交互"), QString(), now.addSecs(-30)));
        m_journal.jobEnded(3, JobOutcome::stopped, QStringLiteral("stopped, \"by\" the user\nsecond line"));
        // Gets no jobEnded here, so it stays "running" until runsComeInWhileOpen ends it. Its
        // capital A lets the wallet filter show that case does not matter.
        m_journal.jobStarted(job(4, QStringLiteral("Alice2"), QStringLiteral("Layerswap 跨链"), QStringLiteral("ETH"), now));
        // The runs have to be in the journal before the first view reads it, since
        // newestFirstAndFilters compares the rows right after opening, without waiting.
        QVERIFY(m_journal.flush());
    }
    void cleanupTestCase() { delete m_toasts; }

    void newestFirstAndFilters()
    {
        HistoryDialogWidget* d = openView();
        HistoryModel* m = d->model();
        QCOMPARE(wallets(m), (QStringList{"Alice2", "=cmd|' /C calc'!A0", "bob", "alice"}));
        QCOMPARE(m->data(m->index(0, HistoryModel::colOutcome)).toString(), QStringLiteral("running"));

        // wallet: name or address, any case, at every keystroke
        QTest::keyClicks(d->walletInput(), QStringLiteral("ALI"));
        QCOMPARE(wallets(m), (QStringList{"Alice2", "alice"}));
        d->walletInput()->clear();
        // Run 2 has walletfx::address(2), so the last six characters of that address lead to bob
        // although his name holds none of them.
        QTest::keyClicks(d->walletInput(), walletfx::address(2).right(6));
        QCOMPARE(wallets(m), QStringList{"bob"});
        // One Backspace on the selected text empties the field in a single edit, and that edit
        // alone must bring back all four runs.
        d->walletInput()->selectAll();
        QTest::keyClick(d->walletInput(), Qt::Key_Backspace);
        QCOMPARE(m->rowCount(), 4);

        // kind
        QComboBox* kind = d->kindBox();
        QCOMPARE(kind->itemText(0), QStringLiteral("全部类型"));
        // The box is searched by the data of its items, which is the kind as the journal stores
        // it. Index 0 is the entry for all kinds, so setting index 0 lifts the filter.
        kind->setCurrentIndex(kind->findData(QStringLiteral("zksync交互")));
        QCOMPARE(wallets(m), (QStringList{"=cmd|' /C calc'!A0", "alice"}));
        // and outcome
        d->outcomeBox()->setCurrentIndex(d->outcomeBox()->findData(QStringLiteral("success")));
        QCOMPARE(wallets(m), QStringList{"alice"});
        kind->setCurrentIndex(0);
        d->outcomeBox()->setCurrentIndex(d->outcomeBox()->findData(QStringLiteral("running")));
        QCOMPARE(wallets(m), QStringList{"Alice2"});
        d->outcomeBox()->setCurrentIndex(0);

        // date: the last 7 days leave out the run of 10 days ago
        d->fromEdit()->setDate(QDate::currentDate().addDays(-7));
        d->toEdit()->setDate(QDate::currentDate());
        QCOMPARE(m->rowCount(), 4); // not applied until the box is ticked
        d->dateCheck()->setChecked(true);
        QCOMPARE(wallets(m), (QStringList{"Alice2", "=cmd|' /C calc'!A0", "bob"}));
        // With the box ticked each change of a date filters at once. Only run 1, from ten days
        // ago, lies between 11 and 9 days back.
        d->fromEdit()->setDate(QDate::currentDate().addDays(-11));
        d->toEdit()->setDate(QDate::currentDate().addDays(-9));
        QCOMPARE(wallets(m), QStringList{"alice"});
        d->dateCheck()->setChecked(false);
        QCOMPARE(m->rowCount(), 4);
        d->close();
    }

    void hashesInFullCopiedAndLinked()
    {
        HistoryDialogWidget* d = openView();
        // Newest first puts the oldest of the four runs, alice's, in row 3; bob is row 2 and the
        // run without a chain row 1.
        d->selectRow(3); // alice, zkSync, two hashes
        QListWidget* list = d->hashList();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), hash(1)); // in full
        QCOMPARE(list->item(1)->text(), hash(2));
        QVERIFY(d->details()->text().contains(QStringLiteral("amount=0.1")));

        QApplication::clipboard()->clear();
        d->copyHashes(); // nothing selected: all of them
        QCOMPARE(QApplication::clipboard()->text(), hash(1) + QLatin1Char('\n') + hash(2));
        list->item(1)->setSelected(true);
        d->copyHashes();
        QCOMPARE(QApplication::clipboard()->text(), hash(2));
        QCOMPARE(m_toasts->last(), QStringLiteral("复制成功"));
        // the table's "复制" on the hash cell: every hash, one per line
        d->copyCell(d->model()->index(3, HistoryModel::colHashes));
        QCOMPARE(QApplication::clipboard()->text(), hash(1) + QLatin1Char('\n') + hash(2));
        d->copyCell(d->model()->index(3, HistoryModel::colWallet));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alice"));

        // the explorer of the run's chain
        m_catcher.urls.clear();
        QCOMPARE(d->explorerUrl(hash(1)), QUrl(QStringLiteral("https://explorer.zksync.io/tx/") + hash(1)));
        // Emits the list's signal directly, which leaves out the platform's choice of single or
        // double click. The address then passes through QDesktopServices to m_catcher.
        emit list->itemActivated(list->item(0));
        QCOMPARE(m_catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://explorer.zksync.io/tx/") + hash(1))});

        d->selectRow(2); // bob, ARB
        QCOMPARE(d->hashList()->count(), 1);
        QCOMPARE(d->explorerUrl(hash(3)), QUrl(QStringLiteral("https://arbiscan.io/tx/") + hash(3)));
        d->selectRow(1); // no chain: no explorer
        QVERIFY(d->explorerUrl(hash(3)).isEmpty());
        d->close();
    }

    void explorerAddressesChangedInSettings()
    {
        auto& prefs = SharedPreferencesManager::sharedInstance();
        const QStringList chains{"ETH", "ARB", "OP", "Polygon", "BSC", "zkSync"};
        const QStringList builtIn{"https://etherscan.io", "https://arbiscan.io", "https://optimistic.etherscan.io",
                                  "https://polygonscan.com", "https://bscscan.com", "https://explorer.zksync.io"};
        ExplorerSettingsView view(chains);
        // Holds only while no explorer address has been changed in the preferences that
        // initTestCase set up; the end of this test puts ARB back to its built-in address for the
        // same reason.
        for (int i = 0; i < chains.size(); ++i) {
            QCOMPARE(prefs.explorerUrl(chains[i]), builtIn[i]);
            QCOMPARE(view.field(chains[i])->text(), builtIn[i]);
        }
        QSignalSpy changed(&prefs, &SharedPreferencesManager::changed);
        // The address has a path and a slash at its end. The page address must keep the path and
        // put a single slash before "tx".
        view.field("ARB")->setText(QStringLiteral("https://arb.example.org/explorer/"));
        view.commit("ARB");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(prefs.explorerTxUrl("ARB", hash(3)), QUrl(QStringLiteral("https://arb.example.org/explorer/tx/") + hash(3)));

        // not a web address: refused, the field shows the address in use
        for (const QString& bad : {QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd"),
                                   QStringLiteral("arbiscan.io")}) {
            view.field("ARB")->setText(bad);
            view.commit("ARB");
            QVERIFY(m_toasts->last().startsWith(QStringLiteral("区块浏览器地址无效")));
            QCOMPARE(view.field("ARB")->text(), QStringLiteral("https://arb.example.org/explorer/"));
        }
        QVERIFY(prefs.explorerTxUrl("ARB", QStringLiteral("0xzz")).isEmpty()); // no hash, no page
        // StarkNet has no explorer address, so even a well-formed hash gives an empty address.
        QVERIFY(prefs.explorerTxUrl("StarkNet", hash(1)).isEmpty());
        // empty: the built-in address again
        view.field("ARB")->clear();
        view.commit("ARB");
        QCOMPARE(view.field("ARB")->text(), QStringLiteral("https://arbiscan.io"));
        QCOMPARE(prefs.explorerUrl("ARB"), QStringLiteral("https://arbiscan.io"));
    }

    void runsComeInWhileOpen()
    {
        HistoryDialogWidget* d = openView();
        // The count to build on. Ending run 4 below changes a run that is already listed and
        // starting run 5 adds one, so the total must grow by exactly one.
        const int before = d->model()->totalCount();
        m_journal.jobEnded(4, JobOutcome::fail, QStringLiteral("late")); // not known to this journal session
        m_journal.jobStarted(job(5, QStringLiteral("dave"), QStringLiteral("StarkNet交互"), QString(), QDateTime::currentDateTime()));
        // Nothing is flushed here: the new run has to reach the open view through the event loop,
        // so the check polls for up to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(d->model()->totalCount(), before + 1, 5000);
        QCOMPARE(d->model()->run(0)->walletName, QStringLiteral("dave"));
        // Greater than 0 and not just found: index 0 is the entry for all kinds, and findData
        // gives -1 for a kind the box has not taken in.
        QVERIFY(d->kindBox()->findData(QStringLiteral("StarkNet交互")) > 0);
        m_journal.jobTransaction(5, JobTransaction::sent(hash(9)));
        m_journal.jobEnded(5, JobOutcome::success, QString());
        QTRY_COMPARE_WITH_TIMEOUT(d->model()->run(0)->outcome, QStringLiteral("success"), 5000);
        QCOMPARE(d->model()->run(0)->hashes, QStringList{hash(9)});
        // The hash and the end of run 5 go into its existing row; a view that added a row for each
        // event would show more than before + 1.
        QCOMPARE(d->model()->totalCount(), before + 1);
        d->close();
    }

    // Uses its own journal, with enough runs that the view is still loading the older ones after
    // it is shown. One more run arrives during the loading, and the total shows that it is neither
    // lost nor counted twice.
    void longHistoryFollowsTheNewestRuns()
    {
        RunJournal big;
        QVERIFY(big.open(m_tmp.filePath("big.db")));
        // A day back plus at most 1500 seconds is still well before now, so "late", started at the
        // current time, must sort above w1500.
        const QDateTime t0 = QDateTime::currentDateTime().addDays(-1);
        for (int i = 1; i <= 1500; ++i) {
            big.jobStarted(job(quint64(i), QStringLiteral("w%1").arg(i), QStringLiteral("k%1").arg(i % 3), QStringLiteral("ETH"),
                               t0.addSecs(i)));
            big.jobTransaction(quint64(i), JobTransaction::sent(hash(i)));
            big.jobEnded(quint64(i), JobOutcome::success, QString());
        }
        QVERIFY(big.flush());
        auto* d = new HistoryDialogWidget(big);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        QCOMPARE(d->model()->run(0)->walletName, QStringLiteral("w1500")); // the newest at once
        // Proves that the loading is still under way, without which the next run would not arrive
        // in the middle of it.
        QVERIFY(d->isLoading());
        big.jobStarted(job(1501, QStringLiteral("late"), QStringLiteral("k0"), QStringLiteral("ETH"), QDateTime::currentDateTime()));
        QVERIFY(big.flush());
        QTRY_VERIFY_WITH_TIMEOUT(!d->isLoading(), 20000);
        // 1500 stored runs and the late one. A run that came both with the loading and as a live
        // event would make it 1502.
        QTRY_COMPARE_WITH_TIMEOUT(d->model()->totalCount(), 1501, 5000);
        QCOMPARE(d->model()->run(0)->walletName, QStringLiteral("late"));
        QCOMPARE(d->model()->run(1500)->walletName, QStringLiteral("w1"));
        QCOMPARE(d->model()->run(1500)->hashes, QStringList{hash(1)});
        QTest::keyClicks(d->walletInput(), QStringLiteral("w14"));
        // The count is 1 + 10 + 100. The filter looks at addresses too, but the letter w does not
        // occur in a hex address, so only names match.
        QCOMPARE(d->model()->rowCount(), 111); // w14, w140-w149, w1400-w1499
        d->close();
    }

    void csvExportOfTheShownRuns()
    {
        QCOMPARE(historycsv::cell(QStringLiteral("plain")), QStringLiteral("plain"));
        QCOMPARE(historycsv::cell(QStringLiteral("a,b")), QStringLiteral("\"a,b\""));
        QCOMPARE(historycsv::cell(QStringLiteral("say \"hi\"")), QStringLiteral("\"say \"\"hi\"\"\""));
        // A cell that begins with =, +, - or @ gets an apostrophe in front, so a spreadsheet reads
        // it as text. The guard goes on before the quoting: =a,b becomes '=a,b and then, for its
        // comma, is put in quotes as a whole.
        QCOMPARE(historycsv::cell(QStringLiteral("=1+2")), QStringLiteral("'=1+2"));
        QCOMPARE(historycsv::cell(QStringLiteral("+1")), QStringLiteral("'+1"));
        QCOMPARE(historycsv::cell(QStringLiteral("-5")), QStringLiteral("'-5"));
        QCOMPARE(historycsv::cell(QStringLiteral("@SUM(A1)")), QStringLiteral("'@SUM(A1)"));
        QCOMPARE(historycsv::cell(QStringLiteral("=a,b")), QStringLiteral("\"'=a,b\""));

        HistoryDialogWidget* d = openView();
        // The export takes only the runs the filter shows. This kind leaves run 3 and run 1,
        // newest first, and keeps out dave's StarkNet run from the earlier test.
        d->kindBox()->setCurrentIndex(d->kindBox()->findData(QStringLiteral("zksync交互")));
        const QString path = m_tmp.filePath("out.csv");
        QVERIFY(d->exportCsv(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
        // Chinese text. Its three bytes are cut off before the text is decoded.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QString text = QString::fromUtf8(bytes.mid(3));
        // Rows end with CR LF, while the line break inside run 3's reason is a bare LF, so this
        // split keeps that row in one piece.
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines[0], QStringLiteral("wallet,address,source,kind,method,chain,arguments,outcome,reason,hashes,started,ended"));
        // the stopped run: formula guarded, reason quoted with its quote doubled and its line break kept
        QVERIFY2(lines[1].startsWith(QStringLiteral("'=cmd|' /C calc'!A0,") + walletfx::address(3)
                                     + QStringLiteral(",task,zksync交互,m,,amount=0.1,stopped,\"stopped, \"\"by\"\" the user\nsecond line\",,")),
                 qPrintable(lines[1]));
        QVERIFY(lines[2].startsWith(QStringLiteral("alice,") + walletfx::address(1)
                                    + QStringLiteral(",task,zksync交互,m,zkSync,amount=0.1,success,完成tx,") + hash(1)
                                    + QLatin1Char(' ') + hash(2) + QLatin1Char(',')));
        // Field 10, counted from 0, is "started" in the header above. Counting commas works on
        // alice's row because none of her cells holds one; run 3's quoted reason would shift the
        // count.
        const QString started = lines[2].section(QLatin1Char(','), 10, 10);
        QVERIFY(QDateTime::fromString(started, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
        QCOMPARE(lines.size(), 4); // header, two runs, the empty text after the last line end
        QVERIFY(lines[3].isEmpty());
        d->close();
    }

    // A run left unconfirmed and sped up: History shows it "unconfirmed" with its hash, then its chain of
    // hashes, and "success" once the speed-up is mined, without anyone refreshing; the CSV says the same.
    void unconfirmedRunsShowTheirChainAndTheirEnd()
    {
        RunJournal journal;
        QVERIFY(journal.open(m_tmp.filePath("chain.db")));
        const QDateTime now = QDateTime::currentDateTime();
        // Both transactions get the same sender, nonce and chain id, since a speed-up takes the
        // place of a transaction by using its nonce again. The replaces hash is what ties the
        // second to the first.
        auto sent = [](int i, const QString& kind, const QString& replaces) {
            JobTransaction t = JobTransaction::sent(hash(i));
            t.nonce = 4;
            t.chainId = 1;
            t.from = walletfx::address(1);
            t.kind = kind;
            t.replaces = replaces;
            return t;
        };
        journal.jobStarted(job(1, QStringLiteral("slow"), QStringLiteral("批量转账"), QStringLiteral("ETH"), now.addSecs(-9)));
        journal.jobTransaction(1, sent(10, QStringLiteral("transfer"), QString()));
        journal.jobEnded(1, JobOutcome::unconfirmed, QStringLiteral("交易已发送但未确认，txHash:") + hash(10));
        QVERIFY(journal.flush());
        HistoryDialogWidget* d = new HistoryDialogWidget(journal);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        QVERIFY(d->outcomeBox()->findData(QStringLiteral("unconfirmed")) >= 0);
        QCOMPARE(d->model()->data(d->model()->index(0, HistoryModel::colOutcome)).toString(), QStringLiteral("unconfirmed"));
        QVERIFY(d->model()->data(d->model()->index(0, HistoryModel::colReason)).toString().contains(hash(10)));
        // An unconfirmed run offers speed-up and cancel, with the gas cap beside them.
        d->selectRow(0);
        // isVisibleTo asks whether the bar would show if the dialog did, so the answer does not
        // depend on the state of the window itself.
        QVERIFY(d->replaceBar()->isVisibleTo(d));
        for (const char* name : {"historySpeedUp", "historyCancelTx", "historyGasCap"})
            QVERIFY2(!d->findChild<QWidget*>(QString::fromLatin1(name))->accessibleName().isEmpty(), name);

        journal.jobStarted(job(2, QStringLiteral("slow"), QStringLiteral("批量转账"), QStringLiteral("ETH"), now));
        journal.jobTransaction(2, sent(11, QStringLiteral("speedUp"), hash(10)));
        journal.jobEnded(2, JobOutcome::unconfirmed, QStringLiteral("交易已发送但未确认，txHash:") + hash(11));
        QVERIFY(journal.flush());
        // The speed-up is mined and the transaction it replaced is dropped. The first run must
        // still end as "success", as its transfer went through under the other hash.
        journal.settleTransaction(hash(11), TxStatus::success, 5);
        journal.settleTransaction(hash(10), TxStatus::dropped);
        // Finds the first run by its first hash on each call, because the speed-up's run is newer
        // and moves it down, and the model changes while the check below polls. Gives nullptr when
        // no shown run begins with that hash.
        auto original = [d]() -> const RunRecord* {
            for (int i = 0; i < d->model()->rowCount(); ++i)
                if (d->model()->run(i)->hashes.value(0) == hash(10))
                    return d->model()->run(i);
            return nullptr;
        };
        QTRY_VERIFY(original() && original()->outcome == QLatin1String("success"));
        int row = 0;
        // Ends because the check above has just found the run among the rows.
        while (d->model()->run(row) != original())
            ++row;
        QCOMPARE(d->model()->data(d->model()->index(row, HistoryModel::colHashes)).toString(),
                 hash(10) + QStringLiteral(" → ") + hash(11));
        d->selectRow(row);
        // The row is chosen again by its new number first, as the selection made before the
        // speed-up was for row 0.
        QVERIFY(!d->replaceBar()->isVisibleTo(d)); // settled: nothing to replace any more
        QVERIFY(d->details()->text().contains(QStringLiteral("交易链: ") + hash(10) + QStringLiteral(" → ") + hash(11)));
        QCOMPARE(d->hashList()->count(), 2);
        QCOMPARE(d->hashList()->item(1)->text(), hash(11));
        const QString csv = historycsv::toCsv(d->model()->shownRuns());
        // The reason cell is empty: the text about the unconfirmed transaction must go once the
        // run counts as a success. The file joins the chain with a plain "->" where the table
        // shows an arrow character.
        QVERIFY2(csv.contains(QStringLiteral(",success,,") + hash(10) + QStringLiteral(" -> ") + hash(11) + QLatin1Char(',')),
                 qPrintable(csv));
        d->close();
    }

    void pagesOpenTheViewAndTheTaskPageSaysTheBatchWasCutOff()
    {
        const QString dir = m_tmp.filePath("app");
        // The last session ended with two runs open.
        {
            // The block closes this journal before the program's own one opens the same file. Both
            // runs are left without an end, which is how a session that broke off looks to the
            // next one.
            RunJournal j;
            QVERIFY(j.open(dir + QStringLiteral("/data/journal.db")));
            j.jobStarted(job(1, QStringLiteral("x"), QStringLiteral("zksync交互"), QStringLiteral("zkSync"), QDateTime::currentDateTime()));
            j.jobStarted(job(2, QStringLiteral("y"), QStringLiteral("zksync交互"), QStringLiteral("zkSync"), QDateTime::currentDateTime()));
            QVERIFY(j.flush());
            j.close();
        }
        QVERIFY(walletfx::openDatabase(dir).isOk());
        ScriptRuntime::instance().setDataDir(dir + QStringLiteral("/data"));
        // Comes after the data folder is set, as it opens the journal there, and before the window
        // is built, so the Task page finds the number of cut-off runs when it writes its notice.
        QVERIFY(RunJournal::instance().install(ScriptRuntime::instance().dataDir()));
        QCOMPARE(RunJournal::instance().cutOffCount(), 2);

        ProviderContainer ref;
        MainWindow window(&ref);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* notice = window.findChild<QLabel*>(QStringLiteral("resumeBatchText"));
        QVERIFY(notice);
        QVERIFY(notice->text().contains(QStringLiteral("2 个任务")));
        const QString shots = qEnvironmentVariable("QOR_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            theme::apply(*qApp);
            QDir().mkpath(shots);
            window.grab().save(shots + QStringLiteral("/history_task_page.png"));
        }
        QWidget* taskPage = window.findChild<QWidget*>(QStringLiteral("taskPage"));
        QWidget* walletPage = window.findChild<QWidget*>(QStringLiteral("walletPage"));
        for (QWidget* page : {taskPage, walletPage}) {
            auto* button = page->findChild<CommonButton*>(QStringLiteral("historyButton"));
            QVERIFY(button);
            QCOMPARE(button->text(), QStringLiteral("历史记录"));
            // Emits the signal rather than clicking with the mouse, so it works for a page that is
            // not the one in front.
            emit button->clicked();
            HistoryDialogWidget* d = nullptr;
            // The search is part of the polled condition, so d is looked up again at each try
            // until the dialog exists and is visible.
            QTRY_VERIFY((d = window.findChild<HistoryDialogWidget*>()) != nullptr && d->isVisible());
            QCOMPARE(d->model()->totalCount(), 2);
            QCOMPARE(d->model()->run(0)->outcome, QStringLiteral("interrupted"));
            d->close();
            // The closed dialog is deleted only later by the event loop. Waiting for that keeps
            // the next page's search from finding the old dialog.
            QTRY_VERIFY(!window.findChild<HistoryDialogWidget*>());
        }
        // Only for the pictures, and placed after the counts above, because it adds a run to the
        // program's journal.
        if (!shots.isEmpty()) {
            RunJournal::instance().jobStarted(job(50, QStringLiteral("wallet7"), QStringLiteral("zksync交互"),
                                                  QStringLiteral("zkSync"), QDateTime::currentDateTime()));
            RunJournal::instance().jobTransaction(50, JobTransaction::sent(hash(50)));
            RunJournal::instance().jobTransaction(50, JobTransaction::sent(hash(51)));
            RunJournal::instance().jobEnded(50, JobOutcome::fail, QStringLiteral("交易失败(reverted)，tx hash：") + hash(51));
            HistoryDialogWidget* d = HistoryDialogWidget::openOver(taskPage);
            QVERIFY(QTest::qWaitForWindowExposed(d));
            d->selectRow(0);
            d->grab().save(shots + QStringLiteral("/history_dialog.png"));
            d->close();
        }
        auto* explorers = window.findChild<ExplorerSettingsView*>(QStringLiteral("explorerSettings"));
        QVERIFY(explorers);
        if (!shots.isEmpty()) {
            explorers->parentWidget()->resize(1200, 1300);
            explorers->parentWidget()->grab().save(shots + QStringLiteral("/history_settings.png"));
        }
        // This journal is a single instance that outlives the test, so it is closed here, before
        // m_tmp removes the folder. Clearing the sink then keeps later job events from being
        // passed on.
        RunJournal::instance().close();
        jobEvents::setSink(nullptr);
    }
};

// Creates the QApplication and runs the slots. The moc file is included below because classes with
// Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(TstHistoryView)
#include "tst_history_view.moc"
