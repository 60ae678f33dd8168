// qor-cli wallets import FILE | wallets list [--filter TEXT] [--json]
#include "cli/cli.h"
#include "cli/session.h"
#include "provider/import_wallet_data_provider.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Covers both subcommands, for the help and the usage error in wallets(). Each subcommand passes
// its own usage text to the parser, so a changed option has to be edited in both places.
const QString kUsage = QStringLiteral("wallets import FILE | wallets list [--filter TEXT] [--json]");

// The word count and the file are checked before the session is opened, so a wrong path leaves the
// database untouched.
int importWallets(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The CSV file."));
    if (int r = cli::parseOrAnswer(p, args, QStringLiteral("wallets import FILE"),
                                   QStringLiteral("Imports wallets from a CSV file with the window's rules: a header row, "
                                                  "then serialNum, accountName, address, privateKey, tw, dcToken, email, ip, "
                                                  "toAdd. Private keys are stored encrypted; nothing secret is printed."));
        r >= 0)
        return r;
    if (p.positionalArguments().size() != 1)
        return cli::usageError(QStringLiteral("wallets import needs one FILE"));
    const QString file = p.positionalArguments().first();
    // isFile() is false for a directory as well as for a missing path, so both get this message.
    if (!QFileInfo(file).isFile())
        return cli::usageError(QStringLiteral("no such file: ") + file);
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    // The import says "导入完成" or why it failed (as the window's toast, here on standard error).
    auto& wallets = importWalletDataProvider(s.ref());
    // A relative path is resolved against the current directory first. On failure the status alone
    // is returned, as the reason has been printed by then and a second message would repeat it.
    if (!wallets.importFile(QFileInfo(file).absoluteFilePath()))
        return cli::kBadUsage;
    // Counts the whole list as it stands after the import, not the rows of this file.
    cli::out(QStringLiteral("%1 wallets in the list").arg(wallets.state().wallets.size()));
    return cli::kSucceeded;
}

int listWallets(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption filter(QStringLiteral("filter"), QStringLiteral("Only wallets whose name or address contains TEXT."),
                                    QStringLiteral("TEXT"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per wallet."));
    p.addOptions({filter, json});
    if (int r = cli::parseOrAnswer(p, args, QStringLiteral("wallets list [--filter TEXT] [--json]"),
                                   QStringLiteral("Lists the imported wallets: number, name, address and toAdd (never a "
                                                  "private key)."));
        r >= 0)
        return r;
    // Stray words are refused so that "wallets list bob" is not answered with the full list as if
    // bob had been used as a filter.
    if (!p.positionalArguments().isEmpty())
        return cli::usageError(QStringLiteral("wallets list takes no words: ") + p.positionalArguments().join(QLatin1Char(' ')));
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    auto& wallets = importWalletDataProvider(s.ref());
    // Has to run before the loop, which reads filterWallets and not wallets. Without --filter it
    // is called with an empty text.
    wallets.filterWallet(p.value(filter)); // the Wallet page's filter
    for (const Wallet& w : wallets.state().filterWallets) {
        if (p.isSet(json)) {
            // The fields are picked by hand, which keeps the private key out of the output; keep
            // it so when adding one.
            QJsonObject o{{"serialNum", w.serialNum}, {"accountName", w.accountName}, {"address", w.address},
                          {"toAdd", w.toAdd}};
            // Present only when there is an error, so readers of the JSON must treat this key as
            // optional. The plain listing leaves it out.
            if (!w.secretError.isEmpty())
                o.insert(QStringLiteral("secretError"), w.secretError);
            // Compact form puts each wallet on one line, so the output can be read line by line.
            cli::out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } else {
            // The three texts go in with a single arg() call, which replaces their places in one
            // pass: a wallet named "a%4" is printed as it is. Chained calls would put the toAdd
            // into that name.
            cli::out(QStringLiteral("%1\t%2\t%3\t%4").arg(w.serialNum).arg(w.accountName, w.address, w.toAdd));
        }
    }
    return cli::kSucceeded;
}

// Picks the subcommand by its first word and passes on the rest. There is no parser at this level,
// which is why --help and -h are compared by hand.
int wallets(const cli::Globals& g, const QStringList& args)
{
    // value(0) gives an empty string when there are no words, so a bare "wallets" falls through to
    // the usage error.
    const QString sub = args.value(0);
    if (sub == QLatin1String("import"))
        return importWallets(g, args.mid(1));
    if (sub == QLatin1String("list"))
        return listWallets(g, args.mid(1));
    if (sub == QLatin1String("--help") || sub == QLatin1String("-h")) {
        // Help that was asked for goes to standard output with success; a wrong subcommand ends in
        // usageError() below.
        cli::out(QStringLiteral("Usage: qor-cli ") + kUsage + QStringLiteral("\n\nwallets import --help and wallets list "
                                                                           "--help say more."));
        return cli::kSucceeded;
    }
    return cli::usageError(QStringLiteral("usage: qor-cli ") + kUsage);
}

// Makes main() find the word "wallets" in cli::commands().
const cli::Registration registration{{QStringLiteral("wallets"), QStringLiteral("Import wallets from CSV, list them."), wallets}};

} // namespace
