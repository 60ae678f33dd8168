// qor-cli credentials set okx|binance  (read from standard input) | credentials list
#include "cli/cli.h"
#include "cli/session.h"
#include "provider/rpc_setting_provider.h"
#include "utils/crypto.h"
#include "utils/database.h"
#include "utils/terminal_input.h"

#include <QCommandLineParser>
#include <unistd.h>

namespace {

// One line from standard input; on a terminal after a prompt, without echo.
QString readSecretLine(const QString& prompt)
{
    // The prompt goes to standard error, which keeps standard output for the command's result.
    // Piped input gets -1 in place of a prompt descriptor.
    const bool tty = ::isatty(STDIN_FILENO) == 1;
    auto line = terminalinput::readLine(STDIN_FILENO, prompt.toUtf8(), tty ? STDERR_FILENO : -1);
    // No line gives an empty string. Split at ";" that is one part, so the caller's count of two
    // or three refuses it.
    if (!line)
        return {};
    const QString text = QString::fromUtf8(*line).trimmed();
    // Must come after the conversion: text has its own copy of the characters by now, so wiping
    // the bytes does not damage it.
    crypto::wipe(*line);
    return text;
}

int credentials(const cli::Globals& g, const QStringList& args)
{
    const QString sub = args.value(0);
    QCommandLineParser p;
    const QString usage = QStringLiteral("credentials set okx|binance | credentials list");
    if (int r = cli::parseOrAnswer(p, cli::subcommandArguments(args), usage,
                                   QStringLiteral("The exchanges' API credentials the withdrawals use, as the Setting page "
                                                  "keeps them (encrypted in the database). `set` reads one line from "
                                                  "standard input (on a terminal without echo), never from the command "
                                                  "line: OKX \"APIkey;passphrase;secretkey\", Binance \"ApiKey;secretkey\". "
                                                  "`list` says which are set, never their values."));
        r >= 0)
        return r;
    const QStringList words = p.positionalArguments();
    if (sub == QLatin1String("list") && words.isEmpty()) {
        cli::Session s;
        if (int r = s.open(g); r >= 0)
            return r;
        // Both exchanges' credentials sit in one shared entry. The pointer is null when that entry
        // does not exist, and then both are reported as not set.
        const RPC* shared = rpcSettingProvider(s.ref()).state().find(RpcSettingNotifier::kSharedName);
        // Reduces the value to a word, so the credentials themselves do not reach the output; an
        // empty string counts as not set.
        auto state = [](const std::optional<QString>& v) { return v && !v->isEmpty() ? QStringLiteral("set") : QStringLiteral("not set"); };
        cli::out(QStringLiteral("okx\t") + (shared ? state(shared->okexApi) : QStringLiteral("not set")));
        cli::out(QStringLiteral("binance\t") + (shared ? state(shared->bnApi) : QStringLiteral("not set")));
        return cli::kSucceeded;
    }
    const QString exchange = words.value(0).toLower();
    // Also catches a missing subcommand, "list" with extra words and "set" without an exchange,
    // because value(0) of an empty list is an empty string.
    if (sub != QLatin1String("set") || words.size() != 1 || (exchange != QLatin1String("okx") && exchange != QLatin1String("binance")))
        return cli::usageError(QStringLiteral("usage: qor-cli ") + usage);
    const bool okx = exchange == QLatin1String("okx");
    const QString text = readSecretLine(okx ? QStringLiteral("OKX APIkey;passphrase;secretkey: ")
                                            : QStringLiteral("Binance ApiKey;secretkey: "));
    const QStringList parts = text.split(QLatin1Char(';'));
    // An empty part is refused even when the count is right: "a;;c" splits into three parts, the
    // second of them empty. A ";" inside a part raises the count and is refused too.
    if (parts.size() != (okx ? 3 : 2) || parts.contains(QString()))
        return cli::usageError(okx ? QStringLiteral("OKX credentials are three parts: APIkey;passphrase;secretkey")
                                   : QStringLiteral("Binance credentials are two parts: ApiKey;secretkey"));
    // Opened only after the input has passed, so a mistyped line is reported without touching the
    // database.
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    RpcSettingNotifier& settings = rpcSettingProvider(s.ref());
    RPC shared;
    // Starts from the stored entry so that setting one exchange keeps the other's credentials:
    // with "okx", bnApi is saved again as it was.
    if (const RPC* old = settings.state().find(RpcSettingNotifier::kSharedName))
        shared = *old;
    // Name and address both carry the shared name, the same one the lookups here use to find the
    // entry.
    shared.rpcName = shared.rpcUrl = RpcSettingNotifier::kSharedName;
    (okx ? shared.okexApi : shared.bnApi) = text;
    // Saved to the database before the provider's state is updated, so a failed save leaves that
    // state as it was.
    if (auto r = DatabaseHelper::instance().addRPC(shared); !r)
        return cli::usageError(QStringLiteral("cannot save: ") + r.error());
    settings.updateSetting(shared);
    cli::out(QStringLiteral("%1 credentials saved").arg(exchange));
    return cli::kSucceeded;
}

const cli::Registration registration{
    {QStringLiteral("credentials"), QStringLiteral("Set the exchanges' API credentials (from standard input)."), credentials}};

} // namespace
