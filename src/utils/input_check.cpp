/*
 * Validates form texts and builds the message to show when one is refused. decimalValue is the
 * shared number parser behind amounts and decimal gas caps, while hexShape and isAddress split an
 * address check into shape and checksum. dataInput cuts a list of arguments into items and passes
 * address and bytes values to the same checks the single fields use. The input text is not changed
 * or handed back.
 */
#include "utils/input_check.h"

#include "utils/keccak.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace inputcheck {
namespace {

const QString kAmountRange = QStringLiteral("范围a-b（0<a≤b）");

// A decimal of at most 18 places (the smallest unit of most tokens) and a sane number of digits.
std::optional<double> decimalValue(const QString& raw)
{
    const QString t = raw.trimmed();
    static const QRegularExpression re(QStringLiteral("^(\\d{1,30}(\\.\\d{0,18})?|\\.\\d{1,18})$"));
    if (!re.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Digits count for neither case, so an address written in a single case, or with digits only, is
// not mixed and needs no checksum.
bool mixedCase(const QString& hex)
{
    bool lower = false, upper = false;
    for (QChar c : hex) {
        lower |= c >= QLatin1Char('a') && c <= QLatin1Char('f');
        upper |= c >= QLatin1Char('A') && c <= QLatin1Char('F');
    }
    return lower && upper;
}

bool hexShape(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^0x[0-9a-fA-F]{40}$"));
    return re.match(text).hasMatch();
}

} // namespace

bool isDecimal(const QString& text) { return decimalValue(text).has_value(); }

bool isAddress(const QString& text)
{
    if (!hexShape(text))
        return false;
    const QString hex = text.mid(2);
    // The checksum form is computed from the digits without "0x" and compared, case included, with
    // the whole text.
    return !mixedCase(hex) || keccak::checksumAddress(hex) == text;
}

QString amount(const QString& field, const QString& text, unsigned forms)
{
    const QString t = text.trimmed();
    bool ok = false;
    // The order of the branches decides the form: "0.5-0.8%" is taken as a percentage where those
    // are accepted, and fails because "0.5-0.8" is not a decimal.
    if (forms & percentAmount && t.endsWith(QLatin1Char('%'))) {
        const auto v = decimalValue(t.chopped(1));
        ok = v && *v > 0 && *v <= 100;
    } else if (forms & rangeAmount && t.count(QLatin1Char('-')) == 1) {
        // "0.5-0.8" splits into 0.5 and 0.8 and passes. "-5" has an empty left side, so it is
        // refused rather than read as a negative number.
        const qsizetype dash = t.indexOf(QLatin1Char('-'));
        const auto a = decimalValue(t.left(dash));
        const auto b = decimalValue(t.mid(dash + 1));
        ok = a && b && *a > 0 && *a <= *b;
    } else if (forms & fixedAmount) {
        const auto v = decimalValue(t);
        ok = v && (*v > 0 || (forms & zeroAllowed && *v == 0));
    }
    if (ok)
        return {};
    QStringList allowed;
    if (forms & fixedAmount)
        allowed << (forms & zeroAllowed ? QStringLiteral("不小于0的数量") : QStringLiteral("大于0的数量"));
    if (forms & percentAmount)
        allowed << QStringLiteral("百分比（大于0且不超过100%）");
    if (forms & rangeAmount)
        allowed << kAmountRange;
    // Joins the accepted forms into one phrase: one stands alone, two are linked by "或", three by
    // "、" and then "或".
    QString rule = allowed.value(0);
    if (allowed.size() == 2)
        rule += QStringLiteral("或") + allowed[1];
    else if (allowed.size() == 3)
        rule += QStringLiteral("、") + allowed[1] + QStringLiteral("或") + allowed[2];
    return field + QStringLiteral("格式错误：须为") + rule;
}

QString delay(const QString& field, const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,9})\\s*(-\\s*(\\d{1,9})\\s*)?$"));
    const auto m = re.match(text);
    // Group 3 is empty for a single number, which then passes by itself. "10-100" compares 10 with
    // 100 and passes; "100-10" does not. Nine digits at most keep both conversions in range.
    if (m.hasMatch() && (m.captured(3).isEmpty() || m.captured(1).toLongLong() <= m.captured(3).toLongLong()))
        return {};
    return field + QStringLiteral("格式错误：须为整数秒（不小于0）或范围a-b（0≤a≤b）");
}

QString gas(const QString& field, const QString& text, bool wholeGwei)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    if (wholeGwei) {
        static const QRegularExpression re(QStringLiteral("^\\d{1,12}$"));
        return re.match(t).hasMatch() ? QString() : field + QStringLiteral("须为整数(gwei)");
    }
    const auto v = decimalValue(t);
    // Zero is matched as text, not by value, so "0" passes while "00" is refused here.
    if (v && (t == QStringLiteral("0") || *v > 0))
        return {};
    return field + QStringLiteral("格式错误：须为大于0的gwei数值，填0或不填写则为当前链上gas");
}

QString address(const QString& field, const QString& text)
{
    if (!hexShape(text))
        return field + QStringLiteral("格式错误：须为0x开头的40位十六进制地址");
    // The shape has already passed, so a failure here can only mean the checksum.
    if (!isAddress(text))
        return field + QStringLiteral("校验失败：大小写混合的地址须符合EIP-55校验和");
    return {};
}

QString hexData(const QString& field, const QString& text)
{
    // Digits are matched in pairs: "0x" alone is valid empty data, "0x12" passes and "0x123" does
    // not.
    static const QRegularExpression re(QStringLiteral("^0x([0-9a-fA-F]{2})*$"));
    return re.match(text).hasMatch() ? QString() : field + QStringLiteral("格式错误：须为0x开头的十六进制数据");
}

QString dataInput(const QString& field, const QString& text)
{
    // A trailing ";" yields an empty last item, which the two-part test below refuses.
    const QStringList items = text.split(QLatin1Char(';'));
    for (int i = 0; i < items.size(); ++i) {
        const QString item = items[i];
        const QString where = field + QStringLiteral("第") + QString::number(i + 1) + QStringLiteral("项");
        const QStringList parts = item.split(QLatin1Char(','));
        if (parts.size() != 2 || parts[0].trimmed().isEmpty() || parts[1].isEmpty())
            return where + QStringLiteral("格式错误：须为“类型,值”，值中不能含有逗号");
        const QString type = parts[0].trimmed().toLower();
        const QString value = parts[1];
        // Types are told apart by substring, so "uint256" reaches the "int" branch. A type that
        // fits no branch, such as "bool", is accepted with its value unchecked.
        if (type.contains(QStringLiteral("address")) && !type.contains(QLatin1Char('['))) {
            const QString e = address(where, value);
            if (!e.isEmpty())
                return e;
        } else if (type.contains(QStringLiteral("str"))) {
            continue;
        } else if (type.contains(QStringLiteral("int"))) {
            static const QRegularExpression re(QStringLiteral("^\\s*-?\\d+\\s*$"));
            // A minus sign is fine for "int256" but refused for types starting with "u", so
            // "uint256,-1" fails.
            if (!re.match(value).hasMatch() || (type.startsWith(QLatin1Char('u')) && value.trimmed().startsWith('-')))
                return where + QStringLiteral("格式错误：须为整数");
        } else if (type.startsWith(QStringLiteral("bytes"))) {
            const QString e = hexData(where, value);
            if (!e.isEmpty())
                return e;
        }
    }
    return {};
}

} // namespace inputcheck
