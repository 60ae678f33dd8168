#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way a normal quit does: the handler only wakes the
// event loop (a byte on a socket pair), which then quits, so everything after the loop (closing the
// database, which folds its write-ahead log into the file) still runs. Does nothing on Windows.
namespace quitsignals {
void install();
}
