/*
 * Turns the result of a finished batch into a text and a JSON object and posts them to a Telegram
 * chat, a webhook or both, as the stored settings say. Each target gets its own Delivery, which
 * post sends, and sends again after a delay when the failure may pass. Deliveries under way are
 * listed in m_underWay and counted in m_pending, and both are brought down when a delivery ends,
 * through its done callback or through keepUndelivered. That method stores unsent reports in the
 * settings database, and sendKept takes them out and posts them later.
 */
#include "provider/batch_report.h"

#include "provider/rpc_info_provider.h"
#include "utils/database.h"
#include "utils/http_overrides.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace {
const QString kTokenSetting = QStringLiteral("report.telegramToken");
const QString kChatSetting = QStringLiteral("report.telegramChatId");
const QString kWebhookSetting = QStringLiteral("report.webhookUrl");
const QString kTelegramDefault = QStringLiteral("https://api.telegram.org");
constexpr int kListed = 20;        // wallets named per list; the rest are counted
constexpr int kMaxText = 3800;     // Telegram takes at most 4096 characters
constexpr int kRequestTimeoutMs = 15000;

QString duration(qint64 ms)
{
    // Rounded to the nearest second before the unit is chosen: 59499 ms reads 59秒, while 59500 ms
    // becomes 60 s and reads 1分0秒. From one hour on the seconds are dropped, so 3725 s reads
    // 1小时2分.
    const qint64 s = (ms + 500) / 1000;
    if (s < 60)
        return QStringLiteral("%1秒").arg(s);
    if (s < 3600)
        return QStringLiteral("%1分%2秒").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1小时%2分").arg(s / 3600).arg((s % 3600) / 60);
}

void listWallets(QStringList& lines, const QString& title, const QStringList& wallets)
{
    // An empty list adds no title either. With 23 wallets, 20 are named and the closing line
    // counts the other 3.
    if (wallets.isEmpty())
        return;
    lines << title;
    for (int i = 0; i < wallets.size() && i < kListed; ++i)
        lines << QStringLiteral("- ") + wallets[i];
    if (wallets.size() > kListed)
        lines << QStringLiteral("…另有 %1 个").arg(wallets.size() - kListed);
}

// The Telegram API's base address: the built-in one, or the "telegram" endpoint override (tests).
QString telegramBase()
{
    const QString configured = SharedPreferencesManager::sharedInstance().endpoint(QStringLiteral("telegram")).trimmed();
    return configured.isEmpty() ? kTelegramDefault : configured;
}

// The chain a fee was paid on, by its id: its name and gas token (every EVM gas token has 18 decimals).
std::pair<QString, QString> chainAndSymbol(qint64 chainId)
{
    for (const AppRpcInfo& c : builtInChains())
        if (c.chainId == chainId)
            return {c.name, c.symbol};
    // The empty symbol tells callers to print the amount without a unit. An id of zero or below
    // stands for a fee whose chain is not known; a positive id that is not built in is named by
    // its number.
    if (chainId <= 0)
        return {QStringLiteral("未知链"), QString()};
    return {QStringLiteral("链 %1").arg(chainId), QString()};
}

// Chains that are not built in are converted with 18 decimals too.
QString amountText(const BatchSummary::ChainFee& f) { return exactUnits(f.wei, 18); }

bool isHttpUrl(const QString& text)
{
    const QUrl u(text, QUrl::StrictMode);
    return u.isValid() && (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http"))
        && !u.host().isEmpty();
}
} // namespace

QString shortReason(const QString& reason, int maxChars)
{
    // Only the first line is kept, with runs of white space reduced to one space, so the result
    // fits inside a list entry or a notice.
    QString line = reason.section(QLatin1Char('\n'), 0, 0).simplified();
    // The ellipsis counts towards the limit: with maxChars at 100, a line of 130 characters
    // becomes 99 characters plus the sign.
    if (line.size() > maxChars)
        line = line.left(maxChars - 1) + QStringLiteral("…");
    return line;
}

void BatchSummary::addFee(qint64 chainId, const QString& wei)
{
    const QString amount = wei.isEmpty() ? QString() : addWholeNumbers(wei, QString()); // checked, no leading zeros
    if (amount.isEmpty())
        return;
    // Finds the first entry whose id is not smaller, which is either the chain's own entry or the
    // place to insert it. With fees for chains 1 and 56, a fee on chain 10 finds 56 and goes in
    // before it; a fee on chain 100 finds the end and is appended.
    auto it = std::find_if(fees.begin(), fees.end(), [chainId](const ChainFee& f) { return f.chainId >= chainId; });
    if (it != fees.end() && it->chainId == chainId)
        it->wei = addWholeNumbers(it->wei, amount);
    else
        fees.insert(it, ChainFee{chainId, amount}); // kept by chain id: the same batch reads the same way
}

QString batchFeesText(const BatchSummary& s)
{
    QStringList parts;
    for (const BatchSummary::ChainFee& f : s.fees) {
        const auto [chain, symbol] = chainAndSymbol(f.chainId);
        parts << (symbol.isEmpty() ? amountText(f) : amountText(f) + QLatin1Char(' ') + symbol)
                     + QStringLiteral("（%1）").arg(chain);
    }
    // Empty means there is nothing to say about fees, and both report builders then leave the fees
    // out.
    if (parts.isEmpty() && s.feesUnknown == 0)
        return {};
    // When only unknown fees exist the sum reads 0, so that the note about the unknown ones has
    // something to follow.
    QString text = parts.isEmpty() ? QStringLiteral("0") : parts.join(QStringLiteral(" + "));
    if (s.feesUnknown > 0)
        text += QStringLiteral("；另有 %1 笔交易的手续费未知").arg(s.feesUnknown);
    return text;
}

QString batchReportText(const BatchSummary& s)
{
    QStringList lines;
    lines << QStringLiteral("QOR 批次完成：%1").arg(s.kind);
    lines << QStringLiteral("来源：%1").arg(s.source);
    QString counts = QStringLiteral("成功 %1 · 失败 %2 · 未确认 %3").arg(s.success).arg(s.failed).arg(s.unconfirmed);
    // Stopped runs are mentioned only when there are some, unlike the other three counts, which
    // are shown even at zero.
    if (s.stopped > 0)
        counts += QStringLiteral(" · 已停止 %1").arg(s.stopped);
    lines << counts + QStringLiteral("（共 %1）").arg(s.total);
    if (const QString fees = batchFeesText(s); !fees.isEmpty())
        lines << QStringLiteral("手续费合计：%1").arg(fees);
    lines << QStringLiteral("用时：%1").arg(duration(s.durationMs));
    listWallets(lines, QStringLiteral("失败的钱包："), s.failedWallets);
    listWallets(lines, QStringLiteral("未确认的钱包（交易可能仍会上链）："), s.unconfirmedWallets);
    QString text = lines.join(QLatin1Char('\n'));
    // The cut comes after all lines are joined, so the wallet lists at the end are what gets lost,
    // not the counts and fees. The line break and ellipsis bring the longest result to 3802
    // characters, still below the limit.
    if (text.size() > kMaxText)
        text = text.left(kMaxText) + QStringLiteral("\n…");
    return text;
}

QJsonObject batchReportJson(const BatchSummary& s)
{
    // The text is the same as the chat message, while the two wallet arrays carry every name,
    // including those beyond the 20 that the text lists. The duration keeps its fraction: 1500 ms
    // is sent as 1.5.
    QJsonObject o{{QStringLiteral("text"), batchReportText(s)},
                  {QStringLiteral("source"), s.source},
                  {QStringLiteral("kind"), s.kind},
                  {QStringLiteral("total"), s.total},
                  {QStringLiteral("success"), s.success},
                  {QStringLiteral("failed"), s.failed},
                  {QStringLiteral("unconfirmed"), s.unconfirmed},
                  {QStringLiteral("stopped"), s.stopped},
                  {QStringLiteral("failedWallets"), QJsonArray::fromStringList(s.failedWallets)},
                  {QStringLiteral("unconfirmedWallets"), QJsonArray::fromStringList(s.unconfirmedWallets)},
                  {QStringLiteral("durationSeconds"), double(s.durationMs) / 1000.0}};
    // The three fee keys are present together or not at all, so a receiver has to treat them as
    // optional.
    if (const QString fees = batchFeesText(s); !fees.isEmpty()) {
        o.insert(QStringLiteral("totalFees"), fees);
        QJsonArray perChain;
        for (const BatchSummary::ChainFee& f : s.fees) {
            const auto [chain, symbol] = chainAndSymbol(f.chainId);
            // The wei amount stays text because many JSON readers hold numbers as doubles, which
            // lose digits above 2^53.
            perChain.append(QJsonObject{{QStringLiteral("chainId"), f.chainId},
                                        {QStringLiteral("chain"), chain},
                                        {QStringLiteral("symbol"), symbol},
                                        {QStringLiteral("wei"), f.wei},
                                        {QStringLiteral("amount"), amountText(f)}});
        }
        o.insert(QStringLiteral("fees"), perChain);
        o.insert(QStringLiteral("feesUnknown"), s.feesUnknown);
    }
    return o;
}

// ---- settings

QString BatchReportSettings::problem() const
{
    // Token and chat id are useful only as a pair, so one without the other is refused. Settings
    // with no target at all pass every check here; callers that need a target ask any() as well.
    if (telegramToken.isEmpty() != telegramChatId.isEmpty())
        return telegramToken.isEmpty() ? QStringLiteral("请填写 Telegram Bot Token") : QStringLiteral("请填写 Telegram Chat ID");
    if (!telegramToken.isEmpty()
        && !QRegularExpression(QStringLiteral("^\\d+:[A-Za-z0-9_-]+$")).match(telegramToken).hasMatch())
        return QStringLiteral("Telegram Bot Token 格式不对（应为 数字:字母数字）");
    // The leading minus is allowed because Telegram gives groups negative ids. A public name needs
    // the @ sign and at least four characters after it.
    if (!telegramChatId.isEmpty()
        && !QRegularExpression(QStringLiteral("^(-?\\d+|@[A-Za-z0-9_]{4,})$")).match(telegramChatId).hasMatch())
        return QStringLiteral("Telegram Chat ID 格式不对（应为数字或 @频道名）");
    if (!webhookUrl.isEmpty() && !isHttpUrl(webhookUrl))
        return QStringLiteral("Webhook 地址须以 http:// 或 https:// 开头");
    return {};
}

Result<BatchReportSettings> BatchReportSettings::load(DatabaseHelper& db)
{
    using R = Result<BatchReportSettings>;
    BatchReportSettings s;
    // the plain one first: a database that never had a target set asks nothing of the key
    auto chat = db.getSetting(kChatSetting);
    if (!chat)
        return R::fail(chat.error());
    s.telegramChatId = chat.value();
    // Without a chat id the token is not read and stays empty, so the loaded pair is not half
    // filled on that side.
    if (!s.telegramChatId.isEmpty()) {
        auto token = db.getSetting(kTokenSetting);
        if (!token)
            return R::fail(token.error());
        s.telegramToken = token.value();
    }
    auto webhook = db.getSetting(kWebhookSetting);
    if (!webhook)
        return R::fail(webhook.error());
    s.webhookUrl = webhook.value();
    return R::ok(s);
}

Result<void> BatchReportSettings::save(DatabaseHelper& db) const
{
    // Checked before the first write, so refused settings leave the stored ones as they were.
    if (const QString p = problem(); !p.isEmpty())
        return Result<void>::fail(p);
    if (auto r = db.setSetting(kTokenSetting, telegramToken, true); !r)
        return r;
    if (auto r = db.setSetting(kWebhookSetting, webhookUrl, true); !r)
        return r;
    // The chat id goes last because load reads the token only when a chat id is stored. If a first
    // set-up fails partway, load therefore sees no Telegram target instead of a token without a
    // chat.
    return db.setSetting(kChatSetting, telegramChatId, false);
}

// ---- sending

struct BatchReporter::Delivery {
    QString target; // "Telegram" or "Webhook": what notices name, never the address
    QUrl url;
    QByteArray body;
    // Posts made so far, raised just before each one.
    int attempt = 0;
    QList<int> retryDelays; // before each new try; their count is the number of retries
    // Runs once, on success or when the delivery is given up. It does not run for a delivery that
    // keepUndelivered has taken over.
    std::function<void(bool ok, const QString& reason)> done;
    // What keepUndelivered keeps of a batch report (keep); ended: answered, given up or kept.
    bool keep = false;
    bool ended = false;
    QString text;
    QJsonObject json;
};

BatchReporter& BatchReporter::instance()
{
    // Created on first use and left alive until the process ends, so no destructor runs during
    // static teardown, when the application object is already gone.
    static BatchReporter* reporter = new BatchReporter;
    return *reporter;
}

BatchReporter::BatchReporter() : QObject(nullptr) {}

QString BatchReporter::defaultSource()
{
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (program.isEmpty())
        program = QStringLiteral("qor");
    return program + QStringLiteral(" @ ") + QSysInfo::machineHostName();
}

void BatchReporter::post(std::shared_ptr<Delivery> d)
{
    if (!m_http)
        m_http = MyHttpOverrides::createHttpClient(this);
    ++d->attempt;
    QNetworkRequest request(d->url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A transfer that moves no data for this long is aborted. That also ends in the finished
    // signal, so a silent server goes through the same failure path as any other error.
    request.setTransferTimeout(kRequestTimeoutMs);
    QNetworkReply* reply = m_http->post(request, d->body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, d] {
        reply->deleteLater();
        if (d->ended)
            return; // kept for the next start meanwhile
        // Reads as 0 when no HTTP answer came, for example after a timeout or a failed connection.
        // The code below uses that to tell network errors from refusals by the server.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (ok && d->target == QLatin1String("Telegram")) // the Bot API says ok:true when it took the message
            ok = QJsonDocument::fromJson(answer).object().value(QStringLiteral("ok")).toBool(false);
        if (ok) {
            d->done(true, {});
            return;
        }
        // Named by the status or the kind of error only: Qt's error texts carry the address, and with it
        // the token.
        QString reason;
        if (status > 0) {
            reason = QStringLiteral("HTTP %1").arg(status);
            // An answer that is not a JSON object yields an empty description, and the reason is
            // then the status alone.
            const QString description =
                QJsonDocument::fromJson(answer).object().value(QStringLiteral("description")).toString();
            if (!description.isEmpty())
                reason += QStringLiteral(" ") + shortReason(description, 100);
        } else {
            reason = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()));
        }
        // a refusal of the request itself (bad token, unknown chat) will not change by trying again
        const bool retry = status == 0 || status == 429 || status >= 500;
        // With three delays there are at most four posts. After the first fails, attempt is 1 and
        // entry 0 is the wait; after the fourth, 4 > 3 gives up. With an empty list the first
        // failure is final.
        if (!retry || d->attempt > d->retryDelays.size()) {
            d->done(false, reason);
            return;
        }
        // The delivery may be taken over by keepUndelivered during the wait, so ended is looked at
        // again before posting.
        QTimer::singleShot(d->retryDelays.value(d->attempt - 1), this, [this, d] {
            if (!d->ended)
                post(d);
        });
    });
}

void BatchReporter::deliver(const BatchReportSettings& settings, const QString& text, const QJsonObject& json,
                            const QList<int>& retryDelays, std::function<void(const QString&, bool, const QString&)> done,
                            bool keep)
{
    // The targets are independent: each is retried and reported on its own, so done runs once per
    // target, not once per call. Settings without a target send nothing and do not call done.
    QList<std::shared_ptr<Delivery>> deliveries;
    if (settings.telegram()) {
        auto d = std::make_shared<Delivery>();
        d->target = QStringLiteral("Telegram");
        d->url = QUrl(telegramBase() + QStringLiteral("/bot") + settings.telegramToken + QStringLiteral("/sendMessage"));
        const QJsonObject body{{QStringLiteral("chat_id"), settings.telegramChatId},
                               {QStringLiteral("text"), text},
                               {QStringLiteral("disable_web_page_preview"), true}};
        d->body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        deliveries << d;
    }
    if (settings.webhook()) {
        auto d = std::make_shared<Delivery>();
        d->target = QStringLiteral("Webhook");
        d->url = QUrl(settings.webhookUrl);
        d->body = QJsonDocument(json).toJson(QJsonDocument::Compact);
        deliveries << d;
    }
    for (const auto& d : deliveries) {
        // Counting and listing come before post, so waitForPending and keepUndelivered see the
        // delivery from the start.
        ++m_pending;
        d->retryDelays = retryDelays;
        d->keep = keep;
        d->text = text;
        d->json = json;
        m_underWay << d;
        // The callback is stored inside the delivery it refers to. A shared pointer here would
        // make the delivery own itself, and it would not be freed.
        d->done = [this, target = d->target, done, weak = std::weak_ptr<Delivery>(d)](bool ok, const QString& reason) {
            --m_pending;
            if (auto self = weak.lock()) {
                self->ended = true;
                m_underWay.removeAll(self);
            }
            if (ok)
                emit delivered(target);
            else
                emit givenUp(target, reason);
            // Called last, when the counter, the list and the signal are already dealt with, so a
            // callback that looks at the reporter finds this delivery closed.
            done(target, ok, reason);
        };
        post(d);
    }
}

void BatchReporter::batchFinished(const BatchSummary& summary)
{
    DatabaseHelper& db = DatabaseHelper::instance();
    // Reporting is an extra to the batch: without an open database, or with no usable target, it
    // ends without telling the user.
    if (!db.isOpen())
        return;
    auto settings = BatchReportSettings::load(db);
    if (!settings) {
        Notices::console(QStringLiteral("batch report: the report settings cannot be read: ") + settings.error());
        return;
    }
    if (!settings->any() || !settings->problem().isEmpty())
        return;
    // These reports use the normal retry delays and are marked to be kept, so one still unsent at
    // the end of the program can go out later. Only a delivery given up after its retries shows a
    // toast.
    deliver(settings.value(), batchReportText(summary), batchReportJson(summary), m_retryDelays,
            [](const QString& target, bool ok, const QString& reason) {
                if (ok)
                    return;
                const QString text = QStringLiteral("批次报告未能发送到 %1（%2），已放弃").arg(target, reason);
                Notices::console(QStringLiteral("batch report: ") + text);
                showToast(text);
            },
            true);
}

int BatchReporter::keepUndelivered()
{
    DatabaseHelper& db = DatabaseHelper::instance();
    QJsonArray kept;
    // Reports kept earlier and not yet taken out are read first, since the setting is written back
    // as a whole and they would be lost otherwise.
    if (db.isOpen())
        if (auto before = db.getSetting(keptSetting()); before && !before->isEmpty())
            kept = QJsonDocument::fromJson(before->toUtf8()).array();
    int n = 0;
    for (const auto& d : std::exchange(m_underWay, {})) {
        if (d->ended)
            continue;
        // Makes a late answer or a waiting retry do nothing. As done will not run for this
        // delivery, the pending count has to be lowered here.
        d->ended = true;
        --m_pending;
        if (!d->keep)
            continue; // a test message is not worth keeping
        kept.append(QJsonObject{{QStringLiteral("target"), d->target},
                                {QStringLiteral("text"), d->text},
                                {QStringLiteral("json"), d->json}});
        ++n;
    }
    // With nothing new the setting is left alone. With two reports kept before and one new, three
    // are written back and the result is 1, as only the new ones are counted.
    if (n > 0) {
        const auto r = db.isOpen() ? db.setSetting(keptSetting(), QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)), false)
                                   : Result<void>::fail(QStringLiteral("the database is not open"));
        if (!r) {
            Notices::console(QStringLiteral("batch report: cannot keep the undelivered report: ") + r.error());
            // Zero tells the caller that nothing was stored, although the deliveries have already
            // been ended.
            return 0;
        }
    }
    return n;
}

void BatchReporter::sendKept()
{
    DatabaseHelper& db = DatabaseHelper::instance();
    if (!db.isOpen())
        return;
    const auto stored = db.getSetting(keptSetting());
    if (!stored || stored->isEmpty())
        return;
    const QJsonArray kept = QJsonDocument::fromJson(stored->toUtf8()).array();
    // Targets that cannot be read now (a key not at hand, a broken entry) leave the reports kept for a
    // start that can read them.
    const auto settings = BatchReportSettings::load(db);
    if (!settings || !settings->problem().isEmpty())
        return;
    // Taken out before they are sent: one still under way when this program ends is kept again.
    if (auto r = db.setSetting(keptSetting(), QString(), false); !r)
        return; // kept where it is, for a start that can take it out
    // A kept entry holds the target's name, the text and the JSON, but no address or token, so it
    // goes to that target as it is set now.
    for (const QJsonValue& v : kept) {
        const QJsonObject o = v.toObject();
        // deliver posts to every target that is set, while a kept entry belongs to one. The other
        // target is cleared in this copy, or a report kept for Telegram would reach the webhook a
        // second time.
        BatchReportSettings only = settings.value();
        const QString target = o.value(QStringLiteral("target")).toString();
        if (target != QLatin1String("Telegram"))
            only.telegramToken.clear();
        if (target != QLatin1String("Webhook"))
            only.webhookUrl.clear();
        if (!only.any())
            continue; // that target is no longer set
        deliver(only, o.value(QStringLiteral("text")).toString(), o.value(QStringLiteral("json")).toObject(),
                m_retryDelays,
                [](const QString& target, bool ok, const QString& reason) {
                    if (!ok)
                        Notices::console(QStringLiteral("batch report: the kept report could not be sent to %1 (%2); given up")
                                             .arg(target, reason));
                },
                true);
    }
}

void BatchReporter::sendTest(const BatchReportSettings& settings, std::function<void(bool, const QString&)> done)
{
    // Refused settings are answered before this method returns. The check is also needed because
    // sendTestEach answers them with an empty list, which the loop below would count as a success.
    if (const QString p = settings.problem(); !p.isEmpty() || !settings.any()) {
        done(false, p.isEmpty() ? QStringLiteral("请先填写 Telegram Bot Token 和 Chat ID，或 Webhook 地址") : p);
        return;
    }
    sendTestEach(settings, [done](const QList<ReportDelivery>& each) {
        // The test passes only if every target took the message. With Telegram reached and the
        // webhook answering 404, ok is false and the text reads: Telegram 已发送；Webhook 失败（HTTP
        // 404）.
        bool ok = true;
        QStringList lines;
        for (const ReportDelivery& d : each) {
            ok = ok && d.ok;
            lines << (d.ok ? QStringLiteral("%1 已发送").arg(d.target) : QStringLiteral("%1 失败（%2）").arg(d.target, d.reason));
        }
        done(ok, lines.join(QStringLiteral("；")));
    });
}

void BatchReporter::sendTestEach(const BatchReportSettings& settings, std::function<void(const QList<ReportDelivery>&)> done)
{
    if (!settings.problem().isEmpty() || !settings.any()) {
        done({});
        return;
    }
    // An otherwise default summary gives the webhook the same basic keys as a real report, with
    // zero counts and empty lists, so a receiver can be tried with it.
    BatchSummary sample;
    sample.source = defaultSource();
    sample.kind = QStringLiteral("测试消息");
    const QString text = QStringLiteral("QOR 测试消息：批次报告将发送到这里。\n来源：%1").arg(sample.source);
    QJsonObject json = batchReportJson(sample);
    // Replaces the generated report text, so both targets show the test message.
    json.insert(QStringLiteral("text"), text);
    struct Results { int waiting = 0; QList<ReportDelivery> each; };
    // Shared by the callbacks of all targets, which run after this method has returned.
    auto results = std::make_shared<Results>();
    // in the order sent, whichever answers first
    if (settings.telegram())
        results->each << ReportDelivery{QStringLiteral("Telegram"), false, {}};
    if (settings.webhook())
        results->each << ReportDelivery{QStringLiteral("Webhook"), false, {}};
    // Must equal the number of deliveries that deliver starts, which holds because both ask
    // telegram() and webhook(). With a higher number done would not run.
    results->waiting = int(results->each.size());
    // a test says at once what is wrong: no retries
    deliver(settings, text, json, {}, [results, done](const QString& target, bool ok, const QString& reason) {
        for (ReportDelivery& d : results->each)
            if (d.target == target) {
                d.ok = ok;
                d.reason = reason;
            }
        // The last answer, good or bad, hands over the whole list, so done runs once.
        if (--results->waiting == 0)
            done(results->each);
    });
}

bool BatchReporter::waitForPending(int ms)
{
    QElapsedTimer t;
    t.start();
    // Replies and retry timers come through the event loop, so it has to turn while waiting. Other
    // events are handled too, so callers must expect unrelated code to run in between.
    while (m_pending > 0 && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Time running out cancels nothing: what is still pending goes on, and keepUndelivered can
    // store it. With nothing pending the answer is true at once.
    return m_pending == 0;
}
