/*
 * Writes a row's kind and parameters as compact JSON and builds a fresh row from such a text. Both
 * directions walk one table of text fields, so a key written by one is read by the other. Number,
 * status, log and job are not carried: a rebuilt row starts idle with runId 0.
 */
#include "provider/task_row.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// These keys are the stored format. After a rename, texts already written lose that field without
// an error, because an absent key just leaves it unset.
const TaskTextField kTextFields[] = {
    {"amount", &TaskItem::amount},           {"taskDelay", &TaskItem::taskDelay},
    {"gas", &TaskItem::gas},                 {"tokenName", &TaskItem::tokenName},
    {"source", &TaskItem::source},           {"des", &TaskItem::des},
    {"refuel", &TaskItem::refuel},           {"contract", &TaskItem::contract},
    {"funcName", &TaskItem::funcName},       {"dataInput", &TaskItem::dataInput},
    {"projectName", &TaskItem::projectName}, {"taskType", &TaskItem::taskType},
    {"tokenA", &TaskItem::tokenA},           {"tokenB", &TaskItem::tokenB},
    {"coinName", &TaskItem::coinName},
};
} // namespace

std::span<const TaskTextField> taskTextFields() { return kTextFields; }

QString plannedRowText(const TaskItem& row)
{
    QJsonObject o;
    o.insert(QStringLiteral("category"), row.category);
    o.insert(QStringLiteral("method"), row.method);
    o.insert(QStringLiteral("wallet"), row.model.accountName);
    if (row.toModel)
        o.insert(QStringLiteral("toWallet"), row.toModel->accountName);
    if (row.x)
        o.insert(QStringLiteral("x"), *row.x);
    // An unset parameter gets no key, while a set but empty one is written as "", so the two stay
    // distinct after reading.
    for (const auto& [key, field] : kTextFields)
        if (const auto& v = row.*field)
            o.insert(QString::fromLatin1(key), *v);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<TaskItem> rowFromPlannedText(const QString& text,
                                           const std::function<std::optional<Wallet>(const QString&)>& walletNamed)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() || !walletNamed)
        return std::nullopt;
    const QJsonObject o = doc.object();
    TaskItem row;
    row.category = o.value(QStringLiteral("category")).toString();
    row.method = o.value(QStringLiteral("method")).toString();
    const auto wallet = walletNamed(o.value(QStringLiteral("wallet")).toString());
    if (!wallet || row.category.isEmpty())
        return std::nullopt;
    row.model = *wallet;
    // The key is there only if the row had a destination wallet. A name that is no longer found
    // drops the whole row instead of giving one without its destination.
    if (o.contains(QStringLiteral("toWallet"))) {
        const auto to = walletNamed(o.value(QStringLiteral("toWallet")).toString());
        if (!to)
            return std::nullopt;
        row.toModel = *to;
    }
    if (o.value(QStringLiteral("x")).isDouble())
        row.x = o.value(QStringLiteral("x")).toInt();
    for (const auto& [key, field] : kTextFields) {
        const QJsonValue v = o.value(QString::fromLatin1(key));
        if (v.isString())
            row.*field = v.toString();
    }
    return row;
}
