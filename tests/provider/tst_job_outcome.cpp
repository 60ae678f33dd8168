// How a job's outcome is read from its output lines: the last transaction decides, at the end.
#include "provider/job_outcome.h"

#include <QTest>

class TestJobOutcome : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("result"); // the run's final output text
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("hashes");
        const int tx = int(OutcomeRule::transaction), mk = int(OutcomeRule::marker), wd = int(OutcomeRule::withdrawal);
        const QString rev = QStringLiteral("交易失败(reverted)，tx hash：0xbb");
        QTest::newRow("swap mined") << tx << "" << QStringList{"txHash:0xaa", "完成tx", "None"} << "" << "success"
                                    << "" << QStringList{"0xaa"};
        QTest::newRow("approval mined, swap reverted")
            << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "完成tx", "等待授权USDC链上同步", "txHash:0xbb", rev, "None"}
            << "" << "fail" << rev << QStringList{"0xaa", "0xbb"};
        QTest::newRow("approval reverted")
            << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "交易失败(reverted)，tx hash：0xaa", "None"} << ""
            << "fail" << "交易失败(reverted)，tx hash：0xaa" << QStringList{"0xaa"};
        QTest::newRow("approval only, then a pool is missing")
            << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "完成tx", "等待授权USDC链上同步", "无池子信息", "None"}
            << "" << "fail" << "无池子信息" << QStringList{"0xaa"};
        QTest::newRow("approval only, silent end") << tx << "" << QStringList{"正在授权USDC", "txHash: 0xaa", "完成tx"} << ""
                                                   << "fail" << JobOutcomeTracker::kApprovalOnly << QStringList{"0xaa"};
        QTest::newRow("receipt never came")
            << tx << "" << QStringList{"txHash:0xaa", "gas过低,等待写入区块中。。。", "gas过低，180s未被写入进区块，tx hash：0xaa。"}
            << "" << "fail" << "gas过低，180s未被写入进区块，tx hash：0xaa。" << QStringList{"0xaa"};
        QTest::newRow("gas transfer mined") << tx << "" << QStringList{"完成转账，转账金额：0.1", "None"} << "" << "success"
                                            << "" << QStringList{};
        QTest::newRow("gas transfer not confirmed (check yourself)")
            << tx << "" << QStringList{"gas过低，检测5分钟未被写入进区块，转账hash：0xcc，请自行查询。", "None"} << "" << "fail"
            << "gas过低，检测5分钟未被写入进区块，转账hash：0xcc，请自行查询。" << QStringList{"0xcc"};
        QTest::newRow("error after a mined transaction")
            << tx << "" << QStringList{"txHash:0xaa", "完成tx", "error info: boom"} << "" << "fail" << "error info: boom"
            << QStringList{"0xaa"};
        QTest::newRow("one line, an error") << tx << "" << QStringList{"error info: could not convert string to float: 'abc'"}
                                            << "" << "fail" << "error info: could not convert string to float: 'abc'"
                                            << QStringList{};
        QTest::newRow("sent, process gone") << tx << "" << QStringList{"txHash:0xaa"} << "" << "fail"
                                            << "交易已发送但未确认，txHash:0xaa" << QStringList{"0xaa"};
        QTest::newRow("nothing sent") << tx << "" << QStringList{"超过可跨链限额（1ETH）！", "None"} << "" << "fail"
                                      << "超过可跨链限额（1ETH）！" << QStringList{};
        QTest::newRow("no output at all") << tx << "" << QStringList{} << "" << "fail" << JobOutcomeTracker::kNoTransaction
                                          << QStringList{};
        QTest::newRow("run failed") << tx << "" << QStringList{} << "脚本执行异常" << "fail" << "脚本执行异常" << QStringList{};
        QTest::newRow("marker on standard output") << tx << "" << QStringList{"x"} << "完成tx" << "success" << ""
                                                   << QStringList{};
        QTest::newRow("layerswap arrived")
            << mk << "跨链成功到账" << QStringList{"3-layerswap,转账成功,hash:0xdd", "开始监控跨链是否到账", "跨链成功到账", "1"} << ""
            << "success" << "" << QStringList{"0xdd"};
        QTest::newRow("layerswap timed out")
            << mk << "跨链成功到账" << QStringList{"3-layerswap,转账成功,hash:0xdd", "超时未到账，请自行查询，hash:0xdd", "2"} << ""
            << "fail" << "2" << QStringList{"0xdd"};
        QTest::newRow("starknet submitted") << mk << "交易已提交" << QStringList{"交易已提交 0x1"} << "" << "success" << ""
                                            << QStringList{};
        QTest::newRow("withdrawal accepted") << wd << "" << QStringList{"BN提币Success,{}", "1"} << "" << "success" << ""
                                             << QStringList{};
        QTest::newRow("withdrawal refused") << wd << "" << QStringList{"{'code': '58350', 'msg': 'no'}", "0"} << ""
                                            << "fail" << "{'code': '58350', 'msg': 'no'}" << QStringList{};
        QTest::newRow("withdrawal: first result counts") << wd << "" << QStringList{"0", "1"} << "" << "fail"
                                                         << "交易所拒绝提币" << QStringList{};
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
        const JobVerdict v = t.finish(false, result);
        QCOMPARE(jobOutcomeName(v.outcome), outcome);
        QCOMPARE(v.reason, reason);
        QCOMPARE(v.txHashes, hashes);
        // Stopped by the user wins over anything the lines said.
        const JobVerdict s = t.finish(true, result);
        QCOMPARE(s.outcome, JobOutcome::stopped);
        QCOMPARE(s.reason, QStringLiteral("已被用户停止"));
    }
};

QTEST_GUILESS_MAIN(TestJobOutcome)
#include "tst_job_outcome.moc"
