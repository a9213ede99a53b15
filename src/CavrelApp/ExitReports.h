#pragma once

#include <QString>

class QGuiApplication;

namespace cavrel {

// Every way the application's process ends leaves a line on standard error saying why: the
// application once ended with ten agent tabs open (every shell and agent with it) and said
// nothing, and the window system, the kernel log and the shell it came from said nothing
// either.
//
// - A fatal signal: its name, who sent it (pid, user and command line) or the faulting address,
//   and a backtrace of the thread that received it; then it ends the process as the signal
//   would have, so that the exit status (and a core dump) stay as they were. Signals that were
//   ignored or handled already when the reports were installed (nohup's SIGHUP, a sanitizer's
//   SIGSEGV) are left to their handling.
// - std::terminate (an exception escaping a thread, a joinable thread destroyed): the
//   exception's message, then the abort's report.
// - A quit: which path asked for it (the last window closed, a quit event from the session
//   manager or the platform, the event loop ended otherwise), as it is asked.
// - exit() called from anywhere before a quit was reported (the window system's connection
//   lost, a library giving up): a backtrace of the caller; then the process ends with the
//   caller's status at once, without the exit handlers and destructors that would race its
//   running threads. The program defines exit() for this, in place of the C library's.
//
// A report never keeps the process from ending, whatever standard error is: its writes stop
// after a few seconds, and are left out once the reader of a pipe there is gone (they would
// raise SIGPIPE). While a fatal signal is reported every other signal waits, on every thread
// that gets one, and the process ends by the first signal within the same few seconds whatever
// the report is doing.
//
// SIGKILL and _exit() leave no line: nothing runs in the process after them.

// Installs the reports; call first in main(), before any thread starts. `program` starts every
// line.
void installExitReports(const char* program);

// Reports the quits of `application` as they are asked.
void reportQuits(QGuiApplication& application);

// Reports a quit asked for by `why`, at once; the exit that follows is then expected.
void reportQuit(const QString& why);

// The event loop returned `status`; reports it when no quit was reported before.
void reportEventLoopEnd(int status);

} // namespace cavrel
