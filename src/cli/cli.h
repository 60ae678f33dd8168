#pragma once
// qor-cli: the program's batches from a terminal, on the same core as the window. Each command lives in
// a file of its own (src/cli/commands/) and registers itself here with its name; main finds it by the
// first word of the command line and hands it the words after it.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QCommandLineParser;

namespace cli {

// Exit statuses, the same for every command.
enum Exit {
    kSucceeded = 0,   // everything asked for succeeded
    kSomeFailed = 1,  // some jobs failed or are unconfirmed (named on standard error)
    kBadUsage = 2,    // bad usage or input, or the database cannot be used; the message says which
    kInterrupted = 130, // SIGINT: the running jobs were stopped
};

// What every command gets: the options given before the command's name.
struct Globals {
    QString databasePath; // --db: empty for the window's database in the documents folder
    bool verbose = false; // --verbose: the core's diagnostic lines on standard error
};

struct Command {
    QString name;
    QString summary; // one line, for the overview
    std::function<int(const Globals&, const QStringList& args)> run;
};

// Adds a command (from a static Registration in the command's own file).
void registerCommand(Command command);
const QList<Command>& commands();
struct Registration {
    explicit Registration(Command command) { registerCommand(std::move(command)); }
};

// ---- helpers for the commands

// Writes a line (UTF-8) to standard output / standard error.
void out(const QString& line);
void err(const QString& line);
// "qor-cli: " + message on standard error; returns kBadUsage.
int usageError(const QString& message);

// Parses a command's words with parser (whose options the command added). "--help" prints usage (the
// command line's shape), description and the options, and ends with 0; a parse error prints the error and
// a hint and ends with 2. Returns -1 when the command should go on.
int parseOrAnswer(QCommandLineParser& parser, const QStringList& args, const QString& usage,
                  const QString& description);
// The words after a command's subcommand ("rpc set CHAIN URL" -> CHAIN URL), for parseOrAnswer; all of
// them when the first is an option ("rpc --help"), which then has no subcommand.
QStringList subcommandArguments(const QStringList& args);

} // namespace cli
