// The input rules shared by every form: amounts, delays, gas caps, addresses, contract arguments,
// and the Keccak-256 / EIP-55 underneath the address rule.
#include "utils/input_check.h"
#include "utils/keccak.h"

#include <QtTest>

using namespace inputcheck;

// The rules return an error text, and an empty one means the input is accepted. The table tests
// rely on this to handle all rules alike.
class TstInputCheck : public QObject {
    Q_OBJECT
private slots:
    void keccakVectors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        // Keccak-256 pads its input differently from the standardised SHA3-256, so a SHA3-256
        // routine would fail even this row.
        QTest::newRow("empty") << QByteArray() << "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";
        QTest::newRow("abc") << QByteArray("abc") << "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45";
        // one byte short of a block, exactly a block, and more than one block
        QTest::newRow("135") << QByteArray(135, 'c') << "c05b1ba4c8f046ae743faa70cbe7d4f3f75081d584c7f1bf675dd6e7cc1fc7e8";
        // A block takes 136 bytes. Here the data fills it and the padding needs a second one,
        // while 135 bytes leave a single byte that must hold both ends of the padding. The next
        // row spills 200 - 136 = 64 bytes into the second block.
        QTest::newRow("136") << QByteArray(136, 'b') << "121b76d0b19f3c2c7632310b92c54cddd59d16a6b5aafe84696426f10e5733bf";
        QTest::newRow("200") << QByteArray(200, 'a') << "96ea54061def936c4be90b518992fdc6f12f535068a256229aca54267b4d084d";
    }
    void keccakVectors()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        QCOMPARE(QString::fromLatin1(keccak::keccak256(input).toHex()), digest);
    }

    void checksum()
    {
        for (const QString a : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                                "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
                                "0x46F8B3e60dcdE68553be074274b6f23123456789"}) {
            // The capitals are worked out from the lower-case digits alone, passed without 0x; the
            // result carries the prefix again.
            QCOMPARE(keccak::checksumAddress(a.mid(2).toLower()), a);
            QVERIFY2(address("C", a).isEmpty(), qPrintable(a));
        }
    }

    void table_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // The kind is part of the row name because the same text is judged differently by kind: 0
        // is refused as an amount but accepted as a value, a delay or a gas cap.
        auto row = [](const char* kind, const char* text, bool ok) {
            QTest::newRow(qPrintable(QStringLiteral("%1 [%2]").arg(kind, text))) << QString(kind) << QString(text) << ok;
        };
        // amounts (fixed, percentage, range)
        for (const char* t : {"0.23", "1", "40%", "100%", "0.5-0.8", "0.5-0.5", ".5", "12.", " 0.1 "})
            row("amount", t, true);
        // Being readable as a number is not enough: 1e99 and 1e-5 are valid doubles yet refused. A
        // percentage may not exceed 100, a range must rise from a bound above zero, and the last
        // text has 19 decimals where wei allows 18.
        for (const char* t : {"0", "0.0", "abc", "-5", "1e99", "1e-5", "0%", "100.5%", "200%", "10-20%", "0.8-0.5",
                              "0-1", "1-2-3", "-", "0x10", "1,5", "0.1234567890123456789"})
            row("amount", t, false);
        // a fixed amount only, and the ETH value of a contract call (0 allowed)
        for (const char* t : {"40%", "0.5-0.8", "0"})
            row("fixed", t, false);
        // With fixedAmount the percentage and range forms drop out, but decimals stay allowed.
        row("fixed", "2.5", true);
        for (const char* t : {"0", "0.01", "3"})
            row("value", t, true);
        // zeroAllowed lifts only the ban on zero; negative numbers, percentages and ranges are
        // still refused.
        for (const char* t : {"-1", "abc", "1%", "1-2"})
            row("value", t, false);
        // delays
        for (const char* t : {"0", "10", "10-100", "5-5", " 7 "})
            row("delay", t, true);
        // Delays are whole numbers or a range of them. Equal bounds such as 5-5 pass, while 100-10
        // fails because it falls.
        for (const char* t : {"-1", "2.5", "100-10", "abc", "1-", "1-2-3", "1e3", "10 s"})
            row("delay", t, false);
        // gas caps of the task forms (decimals allowed) and of the transfer form (whole gwei)
        for (const char* t : {"", "0", "1.5", "25"})
            row("gas", t, true);
        // Zero passes when written as 0 but not as 0.0, so this rule looks at the text and not
        // just at the numeric value. An empty field is accepted too.
        for (const char* t : {"0.0", "-1", "abc", "1e9", "1.5.2"})
            row("gas", t, false);
        for (const char* t : {"", "0", "25"})
            row("gasWhole", t, true);
        // The only difference from the other gas rule tested here is 1.5, which passes there and
        // fails here.
        for (const char* t : {"1.5", "-3", "x"})
            row("gasWhole", t, false);
        // addresses
        for (const char* t : {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED",
                              "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"})
            row("address", t, true);
        // The second text differs from the accepted spelling only in its final D, which breaks the
        // checksum; all-lower and all-upper spellings carry no checksum to break. The leading
        // space in the last one is refused, whereas amounts and delays tolerate surrounding
        // spaces.
        for (const char* t : {"0xdead", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",
                              "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaeg", " 0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"})
            row("address", t, false);
        // contract-call arguments
        for (const char* t : {"address,0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed;int,60", "uint256,1", "string,hello",
                              "bytes32,0x00ff"})
            row("data", t, true);
        // Items are split at semicolons into a type and a value, so int,60; fails on the empty
        // item after the separator. The last text shows that an address inside an argument must
        // also satisfy the checksum.
        for (const char* t : {"x", "address,0xdead", "int,abc", "uint256,-1", "int,60;", "a,b,c", ",5", "bytes,zz",
                              "address,0x46f8B3E60DCDE68553be074274B6F23123456789"})
            row("data", t, false);
        // call data
        for (const char* t : {"0x", "0xd0e30db0"})
            row("hex", t, true);
        // Call data needs the 0x prefix and whole bytes: 0xabc has three digits, one and a half
        // bytes. A bare 0x is valid and stands for no data.
        for (const char* t : {"x", "0xabc", "d0e30db0"})
            row("hex", t, false);
    }

    void table()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        // A new kind needs its own branch here and a field name in the chain below; without a
        // branch the error stays empty and the row counts as accepted.
        QString error;
        if (kind == "amount")
            error = amount(QStringLiteral("Amount"), text);
        else if (kind == "fixed")
            error = amount(QStringLiteral("Amount"), text, fixedAmount);
        else if (kind == "value")
            error = amount(QStringLiteral("ETHvalue"), text, fixedAmount | zeroAllowed);
        else if (kind == "delay")
            error = delay(QStringLiteral("TaskDelay"), text);
        else if (kind == "gas")
            error = gas(QStringLiteral("TaskGas"), text);
        else if (kind == "gasWhole")
            error = gas(QStringLiteral("网络费用"), text, true);
        else if (kind == "address")
            error = address(QStringLiteral("TaskContract"), text);
        else if (kind == "data")
            error = dataInput(QStringLiteral("Data input"), text);
        else if (kind == "hex")
            error = hexData(QStringLiteral("Data"), text);
        QCOMPARE(error.isEmpty(), accepted);
        if (!accepted) // every refusal names its field
            QVERIFY2(error.contains(kind == "gasWhole" ? "网络费用" : kind == "hex" ? "Data" : kind == "value" ? "ETHvalue"
                                    : kind == "delay" ? "TaskDelay" : kind == "gas" ? "TaskGas" : kind == "address" ? "TaskContract"
                                    : kind == "data" ? "Data input" : "Amount"),
                     qPrintable(error));
    }

    void texts()
    {
        // These comparisons pin the complete wording, while the table above checks only that the
        // field is named.
        QCOMPARE(gas(QStringLiteral("网络费用"), QStringLiteral("1.5"), true), QStringLiteral("网络费用须为整数(gwei)"));
        QCOMPARE(amount(QStringLiteral("Amount"), QStringLiteral("0")),
                 QStringLiteral("Amount格式错误：须为大于0的数量、百分比（大于0且不超过100%）或范围a-b（0<a≤b）"));
        QCOMPARE(address(QStringLiteral("TaskContract"), QStringLiteral("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD")),
                 QStringLiteral("TaskContract校验失败：大小写混合的地址须符合EIP-55校验和"));
        // Items are counted from 1 in the message: int,1 is the first and passes, int,x is the
        // second and is reported as such.
        QCOMPARE(dataInput(QStringLiteral("Data input"), QStringLiteral("int,1;int,x")),
                 QStringLiteral("Data input第2项格式错误：须为整数"));
    }
};

QTEST_GUILESS_MAIN(TstInputCheck)
#include "tst_input_check.moc"
