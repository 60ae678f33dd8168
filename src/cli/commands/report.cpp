// qor-cli report set | report show | report test | report off
#include "cli/cli.h"
#include "cli/session.h"
#include "provider/batch_report.h"
#include "utils/crypto.h"
#include "utils/database.h"
#include "utils/terminal_input.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QUrl>
#include <optional>
#include <unistd.h>

namespace {

// Shared by the parser's help and the usage error below, so both list the same four subcommands.
const QString kUsage = QStringLiteral("report set | report show | report test | report off");
// These three names are both the keys readLines() accepts, matched with their exact case, and the
// labels show() prints. Renaming one changes the piped input format as well as the output.
const QString kTokenName = QStringLiteral("telegramToken");
const QString kChatName = QStringLiteral("telegramChatId");
const QString kWebhookName = QStringLiteral("webhookUrl");

// What the targets' input named; a name not given keeps what is stored.
struct Given {
    // Each has three states: no value means the name was not given, an empty string clears the
    // target, and other text replaces it. A line "webhookUrl=" gives a value that is empty.
    std::optional<QString> token, chat, webhook;
    bool any() const { return token || chat || webhook; }
};

// A value as given, trimmed; the bytes read are wiped.
QString taken(std::optional<QByteArray>& bytes)
{
    // A missing line gives a null string, which isEmpty() cannot tell from a blank one, so both
    // callers test the optional before calling.
    if (!bytes)
        return {};
    // fromUtf8 makes its own copy, so the text survives the wipe after it. In the other order the
    // wiped bytes would be decoded.
    const QString text = QString::fromUtf8(*bytes).trimmed();
    crypto::wipe(*bytes);
    return text;
}

// On a terminal: the three asked in turn (the token and the webhook address without echo), each answer
// replacing what is stored.
Result<Given> askTerminal()
{
    using R = Result<Given>;
    using terminalinput::Echo;
    Given g;
    const struct { std::optional<QString>* into; const char* prompt; Echo echo; } asks[] = {
        {&g.token, "Telegram Bot Token (empty: none): ", Echo::off},
        {&g.chat, "Telegram Chat ID (empty: none): ", Echo::on},
        {&g.webhook, "Webhook URL (empty: none): ", Echo::off},
    };
    for (const auto& a : asks) {
        // The prompt goes to standard error, so standard output carries only the rows that show()
        // prints. If input ends at the second or third question, the earlier answers are dropped
        // with the local Given.
        auto line = terminalinput::readLine(STDIN_FILENO, QByteArray(a.prompt), STDERR_FILENO, a.echo);
        if (!line)
            return R::fail(QStringLiteral("the input ended; nothing was changed"));
        *a.into = taken(line);
    }
    return R::ok(g);
}

// Otherwise: NAME=VALUE lines; blank lines and lines starting with "#" are skipped. Errors name the line
// by its number only: a line in the wrong form may be a token or an address.
Result<Given> readLines()
{
    using R = Result<Given>;
    Given g;
    for (int number = 1;; ++number) {
        auto line = terminalinput::readLine(STDIN_FILENO, {}, -1, terminalinput::Echo::on);
        if (!line)
            break;
        const QString text = taken(line);
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        // Only the first "=" splits the line, so a webhook address may hold more of them in its
        // query. Without any "=" the name stays empty, matches none of the three and is refused
        // below.
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? QString() : text.left(eq).trimmed();
        std::optional<QString>* into = name == kTokenName ? &g.token
                                     : name == kChatName  ? &g.chat
                                     : name == kWebhookName ? &g.webhook
                                                            : nullptr;
        if (!into)
            return R::fail(QStringLiteral("line %1 of standard input is not %2=…, %3=… or %4=…; nothing was changed")
                               .arg(number).arg(kTokenName, kChatName, kWebhookName));
        // Tests whether the name was seen, not whether it has text: "telegramChatId=" followed by
        // "telegramChatId=5" is refused as well.
        if (*into)
            return R::fail(QStringLiteral("line %1 of standard input gives %2 a second time; nothing was changed")
                               .arg(number).arg(name));
        *into = text.mid(eq + 1).trimmed();
    }
    // Empty input or comments alone are an error rather than a save that changes nothing. A lone
    // "telegramToken=" passes, because clearing is a change.
    if (!g.any())
        return R::fail(QStringLiteral("no %1=…, %2=… or %3=… line on standard input; nothing was changed")
                           .arg(kTokenName, kChatName, kWebhookName));
    return R::ok(g);
}

// The stored targets, as `show` prints them: the chat id, and of the secrets only whether they are set
// (the webhook with its scheme, host and port: never its path or query, which often hold a token).
void show(const BatchReportSettings& s)
{
    const QString notSet = QStringLiteral("not set");
    cli::out(kTokenName + QLatin1Char('\t') + (s.telegramToken.isEmpty() ? notSet : QStringLiteral("set")));
    cli::out(kChatName + QLatin1Char('\t') + (s.telegramChatId.isEmpty() ? notSet : s.telegramChatId));
    QString hook = notSet;
    if (!s.webhookUrl.isEmpty()) {
        const QUrl u(s.webhookUrl);
        // User info is removed as well, since an address can carry a name and password before its
        // host. A port such as 8443 stays.
        hook = QStringLiteral("set (%1)").arg(u.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                                         | QUrl::RemoveFragment).toString());
    }
    cli::out(kWebhookName + QLatin1Char('\t') + hook);
}

// Goes through the shared database helper, so report() calls it only after the session has opened.
Result<BatchReportSettings> stored()
{
    return BatchReportSettings::load(DatabaseHelper::instance());
}

// Checks before writing, so settings that problem() objects to never reach the database. Returns
// an exit code, and kSucceeded only when the save went through.
int save(const BatchReportSettings& s)
{
    if (const QString problem = s.problem(); !problem.isEmpty())
        return cli::usageError(problem + QStringLiteral("; nothing was changed"));
    if (auto r = s.save(DatabaseHelper::instance()); !r)
        return cli::usageError(QStringLiteral("cannot save: ") + r.error());
    return cli::kSucceeded;
}

// Works in stages: check the words, read the input for set, open the session, load the stored
// targets, then act. Each stage that fails returns its exit code at once, so a bad input line ends
// the command before the database is opened.
int report(const cli::Globals& g, const QStringList& args)
{
    // value(0) gives an empty string when there are no words, so a bare "report" reaches the usage
    // error instead of reading past the list.
    const QString sub = args.value(0);
    QCommandLineParser p;
    // A result of 0 or more is an exit code to return now; a negative one means carry on.
    // Session::open below follows the same rule.
    if (int r = cli::parseOrAnswer(
            p, cli::subcommandArguments(args), kUsage,
            QStringLiteral(
                "Where every batch's report goes (the Setting page's \"批次报告\"): a Telegram bot's chat and/or a "
                "webhook. The bot token and the webhook address are secrets: stored encrypted, read from standard "
                "input only, never printed.\n"
                "  set   reads the targets from standard input. On a terminal it asks for the three in turn (the token "
                "and the webhook address without echo); an empty answer leaves that target unset. Otherwise it reads "
                "lines telegramToken=TOKEN, telegramChatId=ID and webhookUrl=URL (blank lines and lines starting with "
                "# are skipped): a name not given keeps what is stored, an empty value clears it. Settings the window "
                "would refuse are refused (exit 2) and nothing is saved.\n"
                "  show  which targets are set: the chat id; the token and the webhook only as set or not set (the "
                "webhook with its scheme and host).\n"
                "  test  sends a test message to the stored targets and prints each one's result: exit 0 when every "
                "one took it, 1 otherwise.\n"
                "  off   clears all three: no more reports."));
        r >= 0)
        return r;
    if (!p.positionalArguments().isEmpty()
        || (sub != QLatin1String("set") && sub != QLatin1String("show") && sub != QLatin1String("test")
            && sub != QLatin1String("off")))
        return cli::usageError(QStringLiteral("usage: qor-cli ") + kUsage);

    // The input first, as the other secrets are read: before the database (and its key file's passphrase).
    Given given;
    if (sub == QLatin1String("set")) {
        // The two readers differ in effect: the terminal one fills all three values and so
        // replaces everything, while the piped one fills only the names it saw.
        auto read = ::isatty(STDIN_FILENO) == 1 ? askTerminal() : readLines();
        if (!read)
            return cli::usageError(read.error());
        given = read.value();
    }
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    // Loaded for every subcommand, so a failed load also ends set and off before they write.
    auto current = stored();
    if (!current)
        return cli::usageError(QStringLiteral("the report settings cannot be read: ") + current.error());

    if (sub == QLatin1String("show")) {
        show(current.value());
        return cli::kSucceeded;
    }
    if (sub == QLatin1String("off") || sub == QLatin1String("set")) {
        // set starts from the stored values and off from empty ones. With token A and chat 5
        // stored, the input "telegramChatId=7" saves token A and chat 7. For off nothing was
        // given, so the three conditions below change nothing.
        BatchReportSettings next = sub == QLatin1String("off") ? BatchReportSettings{} : current.value();
        if (given.token)
            next.telegramToken = *given.token;
        if (given.chat)
            next.telegramChatId = *given.chat;
        if (given.webhook)
            next.webhookUrl = *given.webhook;
        if (int r = save(next); r != cli::kSucceeded)
            return r;
        show(next);
        return cli::kSucceeded;
    }

    // test
    const BatchReportSettings& settings = current.value();
    if (!settings.any())
        return cli::usageError(QStringLiteral("no report target is set (qor-cli report set)"));
    if (const QString problem = settings.problem(); !problem.isEmpty())
        return cli::usageError(problem);
    // The callback writes to these locals by reference, so this function has to stay alive until
    // it has run; the loop below does the waiting.
    QList<ReportDelivery> results;
    bool finished = false;
    QEventLoop loop;
    BatchReporter::instance().sendTestEach(settings, [&](const QList<ReportDelivery>& each) {
        results = each;
        finished = true;
        loop.quit();
    });
    // The callback may run before sendTestEach() returns. Its quit() would then hit a loop that is
    // not running, and exec() would wait with nothing left to end it.
    if (!finished)
        loop.exec();
    // Starts false for an empty list, so a test that reached no target does not count as success.
    // One failure among several still prints every row and ends with kSomeFailed.
    bool all = !results.isEmpty();
    for (const ReportDelivery& d : results) {
        all = all && d.ok;
        cli::out(d.target + QLatin1Char('\t') + (d.ok ? QStringLiteral("sent") : QStringLiteral("failed: ") + d.reason));
    }
    return all ? cli::kSucceeded : cli::kSomeFailed;
}

const cli::Registration registration{
    {QStringLiteral("report"), QStringLiteral("Set, show or test where batch reports go (Telegram, webhook)."), report}};

} // namespace
