/*
 * Keeps one process-wide list of commands, sorted by name, and holds the helpers the commands
 * share. Registration objects fill the list through registerCommand, and commands() hands it out
 * read-only. A command passes its words to parseOrAnswer first and stops if it gets an exit status
 * back. Output goes through write, which flushes after each line.
 */
#include "cli/cli.h"

#include <QCommandLineParser>
#include <cstdio>

namespace cli {

namespace {
QList<Command>& registry()
{
    // Local to the function so that it is built on first use: a Registration in another file may
    // run before this file's own statics exist.
    static QList<Command> list;
    return list;
}

void write(FILE* f, const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fputc('\n', f);
    std::fflush(f);
}
} // namespace

void registerCommand(Command command)
{
    QList<Command>& list = registry();
    // In name order, whatever order the files were linked in.
    auto at = std::lower_bound(list.begin(), list.end(), command.name,
                               [](const Command& c, const QString& name) { return c.name < name; });
    list.insert(at, std::move(command));
}

const QList<Command>& commands() { return registry(); }

void out(const QString& line) { write(stdout, line); }
void err(const QString& line) { write(stderr, line); }

int usageError(const QString& message)
{
    err(QStringLiteral("qor-cli: ") + message);
    return kBadUsage;
}

QStringList subcommandArguments(const QStringList& args)
{
    // With no words at all, value(0) is an empty string and mid(1) of the empty list is empty, so
    // nothing needs checking first.
    return args.mid(args.value(0).startsWith(QLatin1Char('-')) ? 0 : 1);
}

int parseOrAnswer(QCommandLineParser& parser, const QStringList& args, const QString& usage,
                  const QString& description)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    // QCommandLineParser takes the program's name as the first word.
    if (!parser.parse(QStringList{QStringLiteral("qor-cli")} + args))
        return usageError(parser.errorText() + QStringLiteral(" (see: qor-cli ") + usage.section(QLatin1Char(' '), 0, 0)
                          + QStringLiteral(" --help)"));
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The parser's own usage line knows nothing of commands: ours replaces it.
        const qsizetype options = text.indexOf(QStringLiteral("Options:"));
        // When the heading is not found, the parser's text is dropped altogether, leaving usage
        // and description.
        text = options >= 0 ? text.mid(options) : QString();
        std::printf("Usage: qor-cli %s\n\n%s\n\n%s", qPrintable(usage), description.toUtf8().constData(),
                    text.toUtf8().constData());
        std::fflush(stdout);
        return kSucceeded;
    }
    return -1;
}

} // namespace cli
