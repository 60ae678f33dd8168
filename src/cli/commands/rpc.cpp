// qor-cli rpc set CHAIN URL | rpc list
#include "cli/cli.h"
#include "cli/session.h"
#include "provider/rpc_info_provider.h"
#include "provider/rpc_setting_provider.h"
#include "utils/database.h"

#include <QCommandLineParser>
#include <QFile>
#include <QUrl>

namespace {

// The one source for the chains in the help text, the rows of "rpc list" and the check in "rpc
// set", so the three agree.
QStringList chainNames()
{
    QStringList out;
    for (const AppRpcInfo& c : builtInChains())
        out << c.name;
    return out;
}

// list prints from the settings state. set checks the chain and the address before it opens the
// session, then writes the record to the database and to that state.
int rpc(const cli::Globals& g, const QStringList& args)
{
    const QString sub = args.value(0);
    QCommandLineParser p;
    const QString usage = QStringLiteral("rpc set CHAIN URL|- | rpc list");
    if (int r = cli::parseOrAnswer(p, cli::subcommandArguments(args), usage,
                                   QStringLiteral("The RPC address of each chain, as the Setting page keeps it. CHAIN is one of: ")
                                       + chainNames().join(QStringLiteral(", "))
                                       + QStringLiteral(". URL \"-\" reads the address from standard input (an address with an API key "
                                                        "in it then stays out of the process list and the shell's history). "
                                                        "The record's exchange and service keys are kept as they are."));
        r >= 0)
        return r;
    const QStringList words = p.positionalArguments();
    // "rpc list" with extra words does not match here and falls through to the usage error below.
    if (sub == QLatin1String("list") && words.isEmpty()) {
        cli::Session s;
        if (int r = s.open(g); r >= 0)
            return r;
        const RpcSettingState& st = rpcSettingProvider(s.ref()).state();
        // Walks the built-in chains rather than the stored records: a chain without a record still
        // gets a row, with "-" as its address.
        for (const QString& chain : chainNames()) {
            const RPC* rec = st.find(chain);
            cli::out(QStringLiteral("%1\t%2").arg(chain, rec ? rec->rpcUrl : QStringLiteral("-")));
        }
        return cli::kSucceeded;
    }
    if (sub != QLatin1String("set") || words.size() != 2)
        return cli::usageError(QStringLiteral("usage: qor-cli ") + usage);
    const QString chain = words[0];
    QString url = words[1].trimmed();
    if (url == QLatin1String("-")) { // an address with an API key in it stays off the command line
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return cli::usageError(QStringLiteral("cannot read standard input"));
        // Only the first line is read, and trimming removes its line end. Empty input leaves an
        // empty address, which the URL check below refuses.
        url = QString::fromUtf8(in.readLine()).trimmed();
    }
    // The match is exact, including upper and lower case, because the name becomes the record's
    // key in the lookup below.
    if (!chainNames().contains(chain))
        return cli::usageError(QStringLiteral("unknown chain %1; one of: %2").arg(chain, chainNames().join(QStringLiteral(", "))));
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid() || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
        || parsed.host().isEmpty())
        return cli::usageError(QStringLiteral("the RPC address must be an http:// or https:// URL, not \"%1\"").arg(url));
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    RpcSettingNotifier& settings = rpcSettingProvider(s.ref());
    // The chain's record keeps what else it holds; only the address changes (a new record starts empty).
    RPC record;
    // A full copy, so every field other than the name and address is written back with its old
    // value.
    if (const RPC* old = settings.state().find(chain))
        record = *old;
    record.rpcName = chain;
    record.rpcUrl = url;
    // The database comes first: if the save fails, the function returns before the settings state
    // changes, and the two do not drift apart.
    if (auto r = DatabaseHelper::instance().addRPC(record); !r)
        return cli::usageError(QStringLiteral("cannot save: ") + r.error());
    settings.updateSetting(record);
    cli::out(QStringLiteral("%1 saved").arg(chain));
    return cli::kSucceeded;
}

const cli::Registration registration{{QStringLiteral("rpc"), QStringLiteral("Set or list the chains' RPC addresses."), rpc}};

} // namespace
