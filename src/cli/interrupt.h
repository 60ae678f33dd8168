#pragma once
// SIGINT (Ctrl-C), SIGTERM and SIGHUP for a command that runs jobs: the handler only wakes the event
// loop, which then calls the command's reaction with the signal's number.
#include <functional>

namespace cli::interrupt {
void install(std::function<void(int signal)> react);
} // namespace cli::interrupt
