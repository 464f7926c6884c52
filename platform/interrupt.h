// Interrupts: SIGINT and SIGTERM end a run through its orderly teardown
// instead of ending the process where it stands. The handlers only note the
// signal; the main loop, a capture and a seek look at the note between
// frames and stop.
#pragma once

// Installs the handlers for SIGINT and SIGTERM. A second signal while the
// first is still being handled ends the process at once, as the signal's
// default action would.
void installInterruptHandlers();

// The signal that asked the run to stop, or 0.
int interruptSignal();

// The exit status a shell expects of a process that the signal ended:
// 128 plus the signal's number (130 for SIGINT, 143 for SIGTERM).
int interruptExitStatus();
