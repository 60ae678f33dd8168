#pragma once
// A line typed at a terminal, for secrets (the key file's passphrase, exchange credentials, bot tokens):
// the one place that turns the terminal's echo off and is sure to turn it back on.
#include <QByteArray>
#include <optional>

namespace terminalinput {

enum class Echo { off, on };

// The most bytes of a line that are kept; the rest of a longer line is read and dropped.
inline constexpr int kMaxLine = 4096;

// Reads one line from fd, a byte at a time (nothing after the line is taken from fd), without its end
// ("\n" and a "\r" before it). An empty optional when the input ends before the line's first byte; a
// read error counts as the end.
//
// prompt is written to promptFd first (none when promptFd < 0). When fd is a terminal and echo is off,
// what was typed ahead is dropped, the echo is off until the line has been read (the Enter still shows,
// so the next output starts on a line of its own; at the end of input a newline is written to promptFd),
// and the terminal's settings are put back afterwards. If SIGINT (Ctrl-C), SIGTERM, SIGHUP or SIGQUIT
// comes meanwhile, the settings are put back, a newline is written to promptFd, the signals' earlier
// dispositions are restored and the process ends by that signal as it would have without the prompt:
// a prompt comes before anything is changed. A signal the process ignores stays ignored.
//
// One prompt at a time (the terminal's state is kept in one place for the signal handler).
std::optional<QByteArray> readLine(int fd, const QByteArray& prompt, int promptFd, Echo echo = Echo::off);

} // namespace terminalinput
