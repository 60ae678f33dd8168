// How a job's outcome is read from its output lines: the last transaction decides, at the end.
#include "config/script_runtime.h"
#include "provider/job_outcome.h"

#include "config/worker_report.h"

#include <QTest>

namespace {
// 64 hex digits with no prefix, as many as a transaction hash has. The table below puts 0x before
// them to get text that looks like a hash but has no label.
const QString kKey = QStringLiteral("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
// The hashes are built in lower case at full length, 0x and 64 digits, because the tracker hands
// hashes back in lower case and the tests compare them exactly.
const QString kHashA = QStringLiteral("0x") + QString(QStringLiteral("ab")).repeated(32);
const QString kHashB = QStringLiteral("0x") + QString(QStringLiteral("cd")).repeated(32);
const QString kHashC = QStringLiteral("0x") + QString(QStringLiteral("e1")).repeated(32);
} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot of the same name. Trackers are built inside the tests, one per row or case, so no
// state passes from one to the next. Output lines go in through feed(), parsed worker reports
// through report(), and finish() turns what was gathered into a verdict.
class TestJobOutcome : public QObject {
    Q_OBJECT
private slots:
    // For scripts that cannot report, the one reading of hashes from output text.
    void hashesAreTakenFromLabelledLinesOnly_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("hashes");
        QTest::newRow("txHash: ") << QStringLiteral("txHash: ") + kHashA << QStringList{kHashA};
        QTest::newRow("txHash:") << QStringLiteral("txHash:") + kHashA << QStringList{kHashA};
        // The label may be followed by a full-width colon, and the hash still comes out whole.
        QTest::newRow("reverted") << QStringLiteral("交易失败(reverted)，tx hash：") + kHashB << QStringList{kHashB};
        // The full stop straight after the hash must not become part of it.
        QTest::newRow("unmined") << QStringLiteral("gas过低，180s未被写入进区块，tx hash：") + kHashB + QStringLiteral("。")
                                 << QStringList{kHashB};
        QTest::newRow("transfer") << QStringLiteral("gas过低，检测5分钟未被写入进区块，转账hash：") + kHashC + QStringLiteral("，请自行查询。")
                                  << QStringList{kHashC};
        QTest::newRow("layerswap") << QStringLiteral("3-layerswap,转账成功,hash:") + kHashA << QStringList{kHashA};
        // Here 0x and 64 digits have the exact form of a hash, but "sent" is not a label. Taking
        // them anyway would record arbitrary hex from a script's output as a transaction.
        QTest::newRow("bare hex is no hash") << QStringLiteral("sent 0x") + kKey << QStringList{};
        QTest::newRow("no label") << QStringLiteral("完成tx") << QStringList{};
        // 66 digits after the label give no hash at all. Cutting the run down to its first 64
        // would name a transaction that the line did not.
        QTest::newRow("too long") << QStringLiteral("txHash: ") + kHashA + QStringLiteral("ff") << QStringList{};
    }
    void hashesAreTakenFromLabelledLinesOnly()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, hashes);
        QCOMPARE(JobOutcomeTracker::hashesInLine(line), hashes);
    }

    void verdicts_data()
    {
        // The rule travels as an int, a type the test tables know without registration, and
        // verdicts() casts it back to OutcomeRule.
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("result"); // the run's final output text
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("hashes");
        // The three rules read the same kind of lines differently: by the transactions, by a
        // marker text given to the tracker, or by a line holding 1 or 0.
        const int tx = int(OutcomeRule::transaction), mk = int(OutcomeRule::marker), wd = int(OutcomeRule::withdrawal);
        // These rows use shortened hashes such as 0xbb and expect them back in the verdict, so the
        // reading of lines must not insist on 64 digits.
        const QString rev = QStringLiteral("交易失败(reverted)，tx hash：0xbb");
        // The closing "None" neither spoils the success nor becomes a reason.
        QTest::newRow("swap mined") << tx << "" << QStringList{"txHash:0xaa", "完成tx", "None"} << "" << "success"
                                    << "" << QStringList{"0xaa"};
        // The first 完成tx belongs to the approval, so it must not make the job a success once the
        // swap has reverted. The reason is the revert line, not the "None" after it, and 0xbb,
        // named by two lines, is listed once.
        QTest::newRow("approval mined, swap reverted")
            << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "完成tx", "等待授权USDC链上同步", "txHash:0xbb", rev, "None"}
            << "" << "fail" << rev << QStringList{"0xaa", "0xbb"};
        // With the approval reverted nothing further is sent, and the revert line is the reason.
        // 0xaa appears in two lines but once in the result.
        QTest::newRow("approval reverted")
            << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "交易失败(reverted)，tx hash：0xaa", "None"} << ""
            << "fail" << "交易失败(reverted)，tx hash：0xaa" << QStringList{"0xaa"};
        // A mined approval is not the job's own transaction, so the job fails, and the last line
        // that says something, here the missing pool, is the reason.
        QTest::newRow("approval only, then a pool is missing")
            << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "完成tx", "等待授权USDC链上同步", "无池子信息", "None"}
            << "" << "fail" << "无池子信息" << QStringList{"0xaa"};
        // Nothing after the approval explains the end, and 完成tx would be a misleading reason for a
        // failure, so a fixed text is expected.
        QTest::newRow("approval only, silent end") << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "完成tx"} << ""
                                                   << "fail" << JobOutcomeTracker::kApprovalOnly << QStringList{"0xaa"};
        // The wait ran out, yet the transaction may still be mined. Calling this a failure would
        // invite sending it a second time, so it has an outcome of its own.
        QTest::newRow("receipt never came")
            << tx << "" << QStringList{"txHash:0xaa", "gas过低,等待写入区块中。。。", "gas过低，180s未被写入进区块，tx hash：0xaa。"}
            << "" << "unconfirmed" << "gas过低，180s未被写入进区块，tx hash：0xaa。" << QStringList{"0xaa"};
        // The approval line at the start is what turns the unconfirmed of the row above into a
        // failure: if the approval does land later, the job's work is still not done.
        QTest::newRow("approval never mined: the job's own transaction was never sent")
            << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "gas过低，180s未被写入进区块，tx hash：0xaa。"} << ""
            << "fail" << "gas过低，180s未被写入进区块，tx hash：0xaa。" << QStringList{"0xaa"};
        // The completion line of a transfer is enough for success even though no hash was printed,
        // so the list of hashes stays empty.
        QTest::newRow("gas transfer mined") << tx << "" << QStringList{"完成转账，转账金额：0.1", "None"} << "" << "success"
                                            << "" << QStringList{};
        // The hash is known only from the timeout message itself, and it must still reach the
        // verdict so that the user can look it up.
        QTest::newRow("gas transfer not confirmed (check yourself)")
            << tx << "" << QStringList{"gas过低，检测5分钟未被写入进区块，转账hash：0xcc，请自行查询。", "None"} << "" << "unconfirmed"
            << "gas过低，检测5分钟未被写入进区块，转账hash：0xcc，请自行查询。" << QStringList{"0xcc"};
        // A mined transaction does not outweigh an error printed after it, but its hash is kept.
        QTest::newRow("error after a mined transaction")
            << tx << "" << QStringList{"txHash:0xaa", "完成tx", "error info: boom"} << "" << "fail" << "error info: boom"
            << QStringList{"0xaa"};
        QTest::newRow("one line, an error") << tx << "" << QStringList{"error info: could not convert string to float: 'abc'"}
                                            << "" << "fail" << "error info: could not convert string to float: 'abc'"
                                            << QStringList{};
        // No line tells what became of the transaction, so the reason is composed from a fixed
        // text and the hash.
        QTest::newRow("sent, process gone") << tx << "" << QStringList{"txHash:0xaa"} << "" << "unconfirmed"
                                            << "交易已发送但未确认，txHash:0xaa" << QStringList{"0xaa"};
        QTest::newRow("nothing sent") << tx << "" << QStringList{"超过可跨链限额（1ETH）！", "None"} << "" << "fail"
                                      << "超过可跨链限额（1ETH）！" << QStringList{};
        QTest::newRow("no output at all") << tx << "" << QStringList{} << "" << "fail" << JobOutcomeTracker::kNoTransaction
                                          << QStringList{};
        // With no lines to go by, the run's final output text serves as the reason.
        QTest::newRow("run failed") << tx << "" << QStringList{} << "脚本执行异常" << "fail" << "脚本执行异常" << QStringList{};
        // The warm host the job ran in ended under it: its line ends the lines and says why, unless the job
        // had sent its transaction (that may still land).
        const QString hostEnded = ScriptRuntime::kHostEnded;
        QTest::newRow("host ended") << tx << "" << QStringList{"当前进度", hostEnded} << hostEnded << "fail" << hostEnded
                                    << QStringList{};
        // The marker rule gives the same reason for an ended host as the transaction rule does.
        QTest::newRow("host ended, marker rule") << mk << "跨链成功到账" << QStringList{hostEnded} << hostEnded << "fail"
                                                 << hostEnded << QStringList{};
        // The error came first and explains more than the end of the host, so it stays the reason
        // although it is not the last line.
        QTest::newRow("host ended after an error line") << tx << "" << QStringList{"error info: boom", hostEnded} << hostEnded
                                                        << "fail" << "error info: boom" << QStringList{};
        QTest::newRow("host ended, sent") << tx << "" << QStringList{"txHash:0xaa", hostEnded} << hostEnded << "unconfirmed"
                                          << "交易已发送但未确认，txHash:0xaa" << QStringList{"0xaa"};
        // The final output text is searched as well as the lines: "x" decides nothing, and the
        // 完成tx in the result makes the success.
        QTest::newRow("marker on standard output") << tx << "" << QStringList{"x"} << "完成tx" << "success" << ""
                                                   << QStringList{};
        // The marker decides wherever it stands among the lines; the "1" printed after it changes
        // nothing.
        QTest::newRow("layerswap arrived")
            << mk << "跨链成功到账" << QStringList{"3-layerswap,转账成功,hash:0xdd", "开始监控跨链是否到账", "跨链成功到账", "1"} << ""
            << "success" << "" << QStringList{"0xdd"};
        // Under the marker rule a missing marker means failure, even with a transfer sent, and not
        // unconfirmed as under the transaction rule. The reason is simply the last line, "2".
        QTest::newRow("layerswap timed out")
            << mk << "跨链成功到账" << QStringList{"3-layerswap,转账成功,hash:0xdd", "超时未到账，请自行查询，hash:0xdd", "2"} << ""
            << "fail" << "2" << QStringList{"0xdd"};
        // The marker only has to occur within a line, not fill it. The 0x1 behind it has no hash
        // label and is therefore not listed.
        QTest::newRow("starknet submitted") << mk << "交易已提交" << QStringList{"交易已提交 0x1"} << "" << "success" << ""
                                            << QStringList{};
        // The line that is just "1" is the result, and the text before it is not needed for a
        // success.
        QTest::newRow("withdrawal accepted") << wd << "" << QStringList{"BN提币Success,{}", "1"} << "" << "success" << ""
                                             << QStringList{};
        // "0" means refused. It says nothing to a user, so the exchange's answer in the line
        // before it becomes the reason.
        QTest::newRow("withdrawal refused") << wd << "" << QStringList{"{'code': '58350', 'msg': 'no'}", "0"} << ""
                                            << "fail" << "{'code': '58350', 'msg': 'no'}" << QStringList{};
        // The "0" settles the matter, and the later "1" cannot turn it into a success. With no
        // other line to quote, a fixed text is the reason.
        QTest::newRow("withdrawal: first result counts") << wd << "" << QStringList{"0", "1"} << "" << "fail"
                                                         << "交易所拒绝提币" << QStringList{};
        // Neither "1" nor "0" came, which counts as a failure, with the last line as its reason.
        QTest::newRow("withdrawal without result") << wd << "" << QStringList{"error info: timeout"} << "" << "fail"
                                                   << "error info: timeout" << QStringList{};
    }
    void verdicts()
    {
        QFETCH(int, rule);
        QFETCH(QString, marker);
        QFETCH(QStringList, lines);
        QFETCH(QString, result);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        QFETCH(QStringList, hashes);
        JobOutcomeTracker t(OutcomeRule(rule), marker);
        for (const QString& l : lines)
            t.feed(l);
        // finish() is called twice on the same tracker, here and again as stopped, so it must not
        // use up or change what the lines left behind.
        const JobVerdict v = t.finish(false, result);
        QCOMPARE(jobOutcomeName(v.outcome), outcome);
        QCOMPARE(v.reason, reason);
        // The order counts too: hashes are expected in the order in which the lines first named
        // them.
        QCOMPARE(v.txHashes, hashes);
        // Stopped by the user wins over anything the lines said.
        const JobVerdict s = t.finish(true, result);
        QCOMPARE(s.outcome, JobOutcome::stopped);
        QCOMPARE(s.reason, QStringLiteral("已被用户停止"));
    }

    // Once a run has reported, its reports decide; its lines are never read for the outcome.
    void reportsDecide_data()
    {
        QTest::addColumn<QStringList>("reports"); // report-channel lines, fed before the output lines
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("hashes");
        // This report alone makes the run a reporting one, which is enough to take the decision
        // away from its output lines.
        const QString start = QStringLiteral(R"({"event":"start","method":"sendToken"})");
        // The kind tells an approval from the job's own transaction. In the reports it replaces
        // the 正在授权 line that the text rows depend on.
        const QString sentA = QStringLiteral(R"({"event":"tx","hash":"%1","nonce":3,"chainId":1,"kind":"approval"})").arg(kHashA);
        const QString sentB = QStringLiteral(R"({"event":"tx","hash":"%1","nonce":4,"chainId":1,"kind":"call"})").arg(kHashB);
        const QString okA = QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"success","block":9})").arg(kHashA);
        const QString okB = QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"success","block":10})").arg(kHashB);
        // The raw string needs the delimiter j because the reason ends in a bracket directly
        // followed by a quote, which would close a plain R"( literal early.
        const QString failed = QStringLiteral(R"j({"event":"verdict","outcome":"fail","reason":"交易失败(reverted)"})j");
        const QString succeeded = QStringLiteral(R"({"event":"verdict","outcome":"success","reason":""})");
        // Read as output, these lines would make a success with kHashC. A row that reported must
        // show neither, which proves that they were not used.
        const QStringList markers{QStringLiteral("txHash: ") + kHashC, QStringLiteral("完成tx"), QStringLiteral("None")};
        const QString revB = QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"reverted","block":10})").arg(kHashB);
        // The call is known to have reverted, so nothing is left that could still land and the
        // reported failure stands, with the worker's own reason.
        QTest::newRow("marker lines, reported fail") << QStringList{start, sentA, okA, sentB, revB, failed} << markers << false
                                                     << "fail" << "交易失败(reverted)" << QStringList{kHashA, kHashB};
        // The opposite case: an error line in the output cannot undo a reported success.
        QTest::newRow("no marker, reported success") << QStringList{start, sentA, okA, sentB, okB, succeeded}
                                                     << QStringList{"error info: printed, not reported"} << false
                                                     << "success" << "" << QStringList{kHashA, kHashB};
        // A failure reported while the job's own transaction is still out (an error after sending it):
        // it may still land.
        QTest::newRow("reported fail, a transaction pending") << QStringList{start, sentA, okA, sentB, failed} << markers
                                                              << false << "unconfirmed"
                                                              << JobOutcomeTracker::kSentNotConfirmed + "txHash:" + kHashB
                                                              << QStringList{kHashA, kHashB};
        // Hash A is settled and B is not, so the reason names B alone, while both stay in the
        // list.
        QTest::newRow("no verdict, a transaction pending") << QStringList{start, sentA, okA, sentB} << markers << false
                                                           << "unconfirmed" << JobOutcomeTracker::kSentNotConfirmed + "txHash:" + kHashB
                                                           << QStringList{kHashA, kHashB};
        // The run did report, so the lack of a verdict is itself the reason. The success lines in
        // the output do not fill the gap.
        QTest::newRow("no verdict, nothing sent") << QStringList{start} << markers << false << "fail"
                                                  << JobOutcomeTracker::kNoVerdict << QStringList{};
        QTest::newRow("the first verdict stands") << QStringList{start, succeeded, failed} << QStringList{} << false
                                                  << "success" << "" << QStringList{};
        // Stopping overrides even a reported success, but the transaction already sent is still
        // listed.
        QTest::newRow("stopped wins") << QStringList{start, sentB, okB, succeeded} << markers << true << "stopped"
                                      << "已被用户停止" << QStringList{kHashB};
        // A transfer not mined within the wait, as today's worker reports it (a failure naming the
        // transaction) and as the worker reports it with its own "unconfirmed" verdict: unconfirmed both.
        const QString sentT = QStringLiteral(R"({"event":"tx","hash":"%1","nonce":0,"chainId":31337,"from":"0xf","to":"0xe","kind":"transfer","fees":{"type":2,"maxFeePerGas":"2000000000","maxPriorityFeePerGas":"1000000000"},"later":1})").arg(kHashC);
        const QString unconfirmedT = QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"unconfirmed"})").arg(kHashC);
        const QString oldVerdict = QStringLiteral(R"({"event":"verdict","outcome":"fail","reason":"gas过低，检测5分钟未被写入进区块，转账hash：%1，请自行查询。"})").arg(kHashC);
        const QString newVerdict = QStringLiteral(R"({"event":"verdict","outcome":"unconfirmed","reason":"交易已发送但未确认，txHash:%1"})").arg(kHashC);
        // Only the outcome is changed from the worker's fail to unconfirmed; the worker's text is
        // kept as the reason because it already names the transaction.
        QTest::newRow("transfer not mined, worker says fail") << QStringList{start, sentT, unconfirmedT, oldVerdict}
                                                              << QStringList{} << false << "unconfirmed"
                                                              << "gas过低，检测5分钟未被写入进区块，转账hash：" + kHashC + "，请自行查询。"
                                                              << QStringList{kHashC};
        QTest::newRow("transfer not mined, worker says unconfirmed") << QStringList{start, sentT, unconfirmedT, newVerdict}
                                                                     << QStringList{} << false << "unconfirmed"
                                                                     << "交易已发送但未确认，txHash:" + kHashC
                                                                     << QStringList{kHashC};
        // Same verdict as in the row of the worker that says fail, but with the status dropped.
        // Such a transaction is no longer expected to land, so the failure is not softened to
        // unconfirmed.
        QTest::newRow("a dropped transaction fails") << QStringList{start, sentT,
                                                                    QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"dropped"})").arg(kHashC),
                                                                    oldVerdict}
                                                     << QStringList{} << false << "fail"
                                                     << "gas过低，检测5分钟未被写入进区块，转账hash：" + kHashC + "，请自行查询。"
                                                     << QStringList{kHashC};
        // The kind decides here: an unconfirmed transfer keeps the outcome open, an unconfirmed
        // approval does not.
        QTest::newRow("an unconfirmed approval fails: nothing else was sent")
            << QStringList{start, sentA, QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"unconfirmed"})").arg(kHashA), failed}
            << QStringList{} << false << "fail" << "交易失败(reverted)" << QStringList{kHashA};
        // An unknown event, text that is not JSON and a hash that is not hex come between two good
        // reports. None of them may stop the reading, and "nohex" must not show up among the
        // hashes.
        QTest::newRow("unknown and broken reports are ignored")
            << QStringList{start, "{\"event\":\"later\"}", "not json", "{\"event\":\"tx\",\"hash\":\"nohex\"}", succeeded}
            << QStringList{} << false << "success" << "" << QStringList{};
    }
    void reportsDecide()
    {
        QFETCH(QStringList, reports);
        QFETCH(QStringList, lines);
        QFETCH(bool, stopped);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        QFETCH(QStringList, hashes);
        JobOutcomeTracker t(OutcomeRule::transaction);
        // parse() gives nothing for a line it does not accept, and such a line is skipped here, so
        // the broken reports of the last row do no harm.
        for (const QString& r : reports)
            if (const auto parsed = WorkerReport::parse(r.toUtf8()))
                t.report(*parsed);
        for (const QString& l : lines)
            t.feed(l);
        const JobVerdict v = t.finish(stopped);
        QCOMPARE(jobOutcomeName(v.outcome), outcome);
        QCOMPARE(v.reason, reason);
        QCOMPARE(v.txHashes, hashes);
        // This holds for each row, also those without a verdict, since they all begin with a start
        // report.
        QVERIFY(t.reported());
    }

    // A job that reported and whose warm host ended under it: the host's end is the reason, unless the
    // job's verdict or a transaction still out says more.
    void aHostThatEndedIsTheReasonOfAReportingJob()
    {
        const QString start = QStringLiteral(R"({"event":"start","method":"sendToken"})");
        const QString sentB = QStringLiteral(R"({"event":"tx","hash":"%1","nonce":4,"chainId":1,"kind":"call"})").arg(kHashB);
        const QString succeeded = QStringLiteral(R"({"event":"verdict","outcome":"success","reason":""})");
        // The cases cover a job that had only started, one with its transaction still out, and one
        // that had already given its verdict. Only the first takes the host's end as its reason.
        const struct {
            QStringList reports;
            JobOutcome outcome;
            QString reason;
        } cases[] = {
            {{start}, JobOutcome::fail, ScriptRuntime::kHostEnded},
            {{start, sentB}, JobOutcome::unconfirmed, JobOutcomeTracker::kSentNotConfirmed + "txHash:" + kHashB},
            {{start, succeeded}, JobOutcome::success, QString()},
        };
        for (const auto& c : cases) {
            JobOutcomeTracker t(OutcomeRule::transaction);
            for (const QString& r : c.reports)
                if (const auto parsed = WorkerReport::parse(r.toUtf8()))
                    t.report(*parsed);
            // The host's end arrives both as the last line and as the result text, as in the rows
            // of verdicts(). Neither may override what was reported.
            t.feed(ScriptRuntime::kHostEnded);
            const JobVerdict v = t.finish(false, ScriptRuntime::kHostEnded);
            QCOMPARE(v.outcome, c.outcome);
            QCOMPARE(v.reason, c.reason);
        }
    }

    // What the runner hands on to the journal: each change of a transaction, once.
    void transactionChangesAreToldOnce()
    {
        JobOutcomeTracker t;
        // report() returns the transaction as it now stands if the report changed it, and nothing
        // otherwise. The result of parse() is used unchecked, so the JSON given to this helper
        // must be valid.
        auto feed = [&t](const QString& json) { return t.report(*WorkerReport::parse(json.toUtf8())); };
        // toUpper() also turns the prefix into 0X, so that is put back and only the digits differ
        // in case from kHashA.
        const auto sent = feed(QStringLiteral(R"({"event":"tx","hash":"%1","nonce":5,"chainId":324,"from":"0xf","to":"0xe","kind":"transfer"})")
                                   .arg(kHashA.toUpper().replace("0X", "0x")));
        QVERIFY(sent);
        QCOMPARE(sent->hash, kHashA); // one spelling
        QCOMPARE(sent->nonce, 5);
        QCOMPARE(sent->chainId, 324);
        QCOMPARE(sent->kind, QStringLiteral("transfer"));
        QCOMPARE(sent->status, TxStatus::pending);
        QVERIFY(!feed(QStringLiteral(R"({"event":"tx","hash":"%1"})").arg(kHashA))); // told again: nothing new
        // The status report carries no nonce. The 5 must come from the earlier tx report, so a
        // change is passed on as the complete transaction and not just the field that moved.
        const auto unconfirmed = feed(QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"unconfirmed"})").arg(kHashA));
        QVERIFY(unconfirmed && unconfirmed->status == TxStatus::unconfirmed && unconfirmed->nonce == 5);
        // Unconfirmed is not final: a transaction may still be mined after the wait has ended, and
        // that is a change to pass on.
        const auto mined = feed(QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"success","block":77})").arg(kHashA));
        QVERIFY(mined && mined->status == TxStatus::success && mined->block == 77);
        QVERIFY(!feed(QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"success","block":77})").arg(kHashA)));
        QVERIFY(!feed(QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"success"})").arg(kHashB))); // never sent
        // The repeats of hash A added no second entry, and the status for the unknown hash B
        // created none.
        QCOMPARE(t.transactions().size(), 1);
    }

    // A speed-up or cancel: its transaction names the one it replaces, and the job reports what became of
    // that original too; the original goes on to the journal as another job's transaction.
    void replacementsReportTheOriginal()
    {
        JobOutcomeTracker t;
        auto feed = [&t](const QString& json) { return t.report(*WorkerReport::parse(json.toUtf8())); };
        // The original's hash is given in upper case to check that "replaces" is brought to the
        // same spelling as "hash". Otherwise later reports on the original would not match it.
        const auto sent = feed(QStringLiteral(R"({"event":"tx","hash":"%1","nonce":5,"chainId":1,"from":"0xf","to":"0xf","kind":"cancel","replaces":"%2","fees":{"type":0,"gasPrice":"3000000000","bogus":"x"}})")
                                   .arg(kHashB, kHashA.toUpper().replace("0X", "0x")));
        QVERIFY(sent);
        QCOMPARE(sent->kind, QStringLiteral("cancel"));
        QCOMPARE(sent->replaces, kHashA);
        // The fees become one readable text made of the fields the program knows; "bogus" is left
        // out.
        QCOMPARE(sent->fees, QStringLiteral("type 0, gasPrice 3000000000 wei"));
        QVERIFY(sent->sentByThisJob);
        // This job did not send hash A, but named it in "replaces", so its status is accepted. A
        // hash with no such link is ignored, as the test before this one shows.
        const auto original = feed(QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"success","block":8})").arg(kHashA));
        QVERIFY(original);
        QCOMPARE(original->hash, kHashA);
        QCOMPARE(original->status, TxStatus::success);
        QCOMPARE(original->block, 8);
        // This flag is how the receiver tells that the change belongs to another job's
        // transaction.
        QVERIFY(!original->sentByThisJob);
        const auto dropped = feed(QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"dropped"})").arg(kHashB));
        QVERIFY(dropped && dropped->status == TxStatus::dropped && dropped->sentByThisJob);
        // The original is passed on but not stored as the job's own, so it does not count towards
        // this job's hashes or outcome.
        QCOMPARE(t.transactions().size(), 1); // only its own
        feed(QStringLiteral(R"({"event":"verdict","outcome":"fail","reason":"交易已上链，无需替换"})"));
        const JobVerdict v = t.finish(false);
        // The replacement was dropped, so nothing of this job is pending and the reported failure
        // stands, even though the original was mined.
        QCOMPARE(v.outcome, JobOutcome::fail);
        QCOMPARE(v.reason, QStringLiteral("交易已上链，无需替换"));
        // A verdict outcome this program does not know is no verdict.
        QVERIFY(!WorkerReport::parse(R"({"event":"verdict","outcome":"maybe","reason":""})"));
        const auto unconfirmed = WorkerReport::parse(R"({"event":"verdict","outcome":"unconfirmed","reason":"r"})");
        // Unconfirmed has a flag of its own and success stays false, so code that looks only at
        // success does not take it for one.
        QVERIFY(unconfirmed && unconfirmed->unconfirmed && !unconfirmed->success);
    }

    // What a job's transactions paid for gas: each mined one (reverted too) whose fee the job told, on
    // its chain; a mined one without a fee, or a hash only a line named, is unknown. A stopped job paid too.
    void feesOfTheJobsTransactions()
    {
        const QString hashC = QStringLiteral("0x") + QString(64, QLatin1Char('c'));
        const QString hashD = QStringLiteral("0x") + QString(64, QLatin1Char('d'));
        const QString hashE = QStringLiteral("0x") + QString(64, QLatin1Char('e'));
        // Both passes expect the same sums, because gas already paid does not depend on how the
        // job ended.
        for (const bool stopped : {false, true}) {
            JobOutcomeTracker t;
            auto feed = [&t](const QString& json) { t.report(*WorkerReport::parse(json.toUtf8())); };
            const QString sent = QStringLiteral(R"({"event":"tx","hash":"%1","chainId":%2,"kind":"call"})");
            // %3 follows the block number directly, so a fee has to bring its own leading comma,
            // and an empty string leaves the JSON valid.
            const QString status = QStringLiteral(R"({"event":"txStatus","hash":"%1","status":"%2","block":9%3})");
            feed(sent.arg(kHashA).arg(324));
            feed(status.arg(kHashA, "success", R"(,"fee":"21000000000000")"));
            feed(sent.arg(kHashB).arg(56));
            feed(status.arg(kHashB, "unconfirmed", QString()));
            // The reverted transaction was unconfirmed first; its fee counts as soon as a receipt
            // brings one.
            feed(status.arg(kHashB, "reverted", R"(,"fee":"0500")"));
            feed(sent.arg(hashC).arg(1));
            feed(status.arg(hashC, "success", QString()));          // an old node: no fee in the receipt
            feed(sent.arg(hashD).arg(1));
            feed(status.arg(hashD, "success", R"(,"fee":"1e18")")); // not an amount: unknown, never a guess
            feed(sent.arg(hashE).arg(1));
            feed(status.arg(hashE, "success", R"(,"fee":"7")"));
            // The 7 wei told a moment earlier must be taken back: this transaction belongs neither
            // to the fees paid nor to the unknown ones.
            feed(status.arg(hashE, "dropped", QString()));           // no longer mined: paid nothing
            const JobVerdict v = t.finish(stopped);
            // Of five transactions, A and B have a usable fee, C has none and D an unreadable one,
            // and E was dropped. That makes two paid and two unknown.
            QCOMPARE(v.feesPaid.size(), 2);
            QCOMPARE(v.feesPaid[0].chainId, 324);
            QCOMPARE(v.feesPaid[0].wei, QStringLiteral("21000000000000"));
            QCOMPARE(v.feesPaid[1].chainId, 56);
            // The amount stays the text the worker sent, leading zero included, and is not
            // converted to a number and back.
            QCOMPARE(v.feesPaid[1].wei, QStringLiteral("0500"));
            QCOMPARE(v.feesUnknown, 2);
        }
        // A run without reports: the hash comes from a line and 完成tx makes it a success. Lines
        // carry no fee, so the one transaction counts as unknown and not as free.
        JobOutcomeTracker lines;
        lines.feed(QStringLiteral("txHash: ") + kHashA);
        lines.feed(QStringLiteral("完成tx"));
        const JobVerdict v = lines.finish(false);
        QCOMPARE(v.outcome, JobOutcome::success);
        QVERIFY(v.feesPaid.isEmpty());
        QCOMPARE(v.feesUnknown, 1);
    }
};

QTEST_GUILESS_MAIN(TestJobOutcome)
#include "tst_job_outcome.moc"
