// Interrupts: notes SIGINT and SIGTERM for the loops to act on.
#include "platform/interrupt.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t pending = 0;

void noteSignal(int signalNumber) {
    if (pending) {
        // Asked twice: the teardown is taking too long for the user.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    pending = signalNumber;
}

}  // namespace

void installInterruptHandlers() {
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return pending; }

int interruptExitStatus() { return pending ? 128 + pending : 0; }
