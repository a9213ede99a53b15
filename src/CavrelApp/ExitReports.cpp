#include "ExitReports.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace cavrel {

namespace {

const char* g_program = "cavrel-app";
std::atomic<bool> g_installed{false};
std::atomic<bool> g_quitReported{false};
// The signal being reported, once one is; 0 before.
std::atomic<int> g_reportedSignal{0};

// How long a report may take: its writes stop then, and a fatal signal's watchdog ends the
// process by that signal then whatever the report is doing.
constexpr int reportSeconds = 2;

// The signals whose default action ends the process. SIGKILL cannot be caught.
constexpr int fatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

timespec deadlineIn(int seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += seconds;
    return now;
}

int millisecondsUntil(const timespec& deadline) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1'000'000LL;
    return static_cast<int>(std::clamp(left, 0LL, 1000LL * reportSeconds));
}

// A descriptor that writes where the standard descriptor `fd` does without waiting for a write
// to be taken whole: `fd` itself, or one to close after use. A write to a terminal waits until
// all of it is taken, however little room poll() found there (a report's 4 KiB write sat in
// write() for good on a terminal whose reader had stopped), so a terminal is opened anew,
// non-blocking, as an open file description of its own: O_NONBLOCK set on the one it shares
// with the shell that started the program would make that shell's reads fail too. A terminal
// this process may not open (another user's, an exclusive one) is written as it is; a fatal
// signal's watchdog bounds that. Other kinds are written as they are: a pipe with room, as
// poll() finds it, takes up to PIPE_BUF bytes at once, and a file takes them.
int withoutWaiting(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return fd;
    }
    char path[] = "/proc/self/fd/N";
    path[sizeof path - 2] = static_cast<char>('0' + fd);
    const int terminal = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return terminal >= 0 ? terminal : fd;
}

// Writes to standard error what it takes before `deadline`; false once it takes no more.
// Standard error may be a pipe whose reader is gone (`cavrel-app 2>&1 | tee log` in a closed
// terminal) or one nobody reads any more, or a terminal that stopped reading: a write would
// raise SIGPIPE in the first case and wait for good in the others, and a report, written as the
// process ends, must keep it from neither. So each write waits for room in poll() until the
// deadline, is left out when the reader is gone, and writes at most PIPE_BUF bytes, which a
// pipe with room takes at once, or what a terminal takes at once.
bool writeBefore(const char* data, std::size_t size, const timespec& deadline) {
    const int output = withoutWaiting(STDERR_FILENO);
    bool written = true;
    while (size > 0) {
        pollfd room{output, POLLOUT, 0};
        const int ready = ::poll(&room, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            written = false;
            break;
        }
        const ssize_t taken = ::write(output, data, std::min<std::size_t>(size, PIPE_BUF));
        if (taken < 0 && errno == EAGAIN) {
            // A terminal finds room for less than a line feed turned into two bytes takes.
            const timespec moment{0, 10'000'000};
            ::nanosleep(&moment, nullptr);
            continue;
        }
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        if (taken <= 0) {
            written = false;
            break;
        }
        data += taken;
        size -= static_cast<std::size_t>(taken);
    }
    if (output != STDERR_FILENO) {
        ::close(output);
    }
    return written;
}

// A line of text built without allocating or locking, as a signal handler must build it.
class SignalSafeLine {
public:
    SignalSafeLine& operator<<(const char* text) {
        for (; text != nullptr && *text != '\0' && m_size + 1 < sizeof m_text; ++text) {
            m_text[m_size++] = *text;
        }
        return *this;
    }
    SignalSafeLine& number(std::uintmax_t value, unsigned base = 10) {
        char digits[32];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < sizeof digits);
        while (count > 0 && m_size + 1 < sizeof m_text) {
            m_text[m_size++] = digits[--count];
        }
        return *this;
    }
    const char* text() {
        m_text[m_size] = '\0';
        return m_text;
    }
    void write(const timespec& deadline) const { writeBefore(m_text, m_size, deadline); }

private:
    char m_text[1024];
    std::size_t m_size = 0;
};

// Up to `capacity - 1` bytes of /proc/<pid>/<name>, NUL-terminated; their number.
std::size_t readProcFile(pid_t pid, const char* name, char* buffer, std::size_t capacity) {
    SignalSafeLine path;
    path << "/proc/";
    path.number(static_cast<std::uintmax_t>(pid)) << "/" << name;
    const int fd = ::open(path.text(), O_RDONLY | O_CLOEXEC);
    ssize_t read = 0;
    if (fd >= 0) {
        read = ::read(fd, buffer, capacity - 1);
        ::close(fd);
    }
    const std::size_t size = read > 0 ? static_cast<std::size_t>(read) : 0;
    buffer[size] = '\0';
    return size;
}

// What `pid` runs: its command line, arguments apart by blanks and cut short if long, or, once
// it has exited (a kill command is gone by the time its signal is handled), its name in
// brackets; and its parent, which started it.
void appendProcess(SignalSafeLine& line, pid_t pid) {
    char text[240];
    std::size_t size = readProcFile(pid, "cmdline", text, sizeof text);
    while (size > 0 && text[size - 1] == '\0') {
        text[--size] = '\0';
    }
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = text[i] == '\0' ? ' ' : text[i];
    }
    if (size > 0) {
        line << text;
    } else if (const std::size_t name = readProcFile(pid, "comm", text, sizeof text); name > 1) {
        text[name - 1] = '\0'; // its line feed
        line << "[" << text << "]";
    } else {
        line << "gone";
        return;
    }
    // "pid (name) state ppid ...", where the name may hold blanks and parentheses.
    readProcFile(pid, "stat", text, sizeof text);
    const char* field = std::strrchr(text, ')');
    if (field == nullptr || field[1] == '\0' || field[2] == '\0') {
        return;
    }
    field = std::strchr(field + 3, ' '); // past the state
    if (field == nullptr) {
        return;
    }
    std::uintmax_t parent = 0;
    for (++field; *field >= '0' && *field <= '9'; ++field) {
        parent = parent * 10 + static_cast<std::uintmax_t>(*field - '0');
    }
    line << ", parent pid ";
    line.number(parent);
}

void writeBacktrace(const char* whose, const timespec& deadline) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    SignalSafeLine line;
    (line << g_program << ": backtrace of " << whose << ":\n").write(deadline);
    // backtrace_symbols_fd() writes as long as its descriptor makes it wait: the lines go to a
    // file in memory first, then to standard error within the deadline.
    const int lines = ::memfd_create("backtrace", MFD_CLOEXEC);
    if (lines < 0) {
        ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
        return;
    }
    ::backtrace_symbols_fd(frames, count, lines);
    char chunk[PIPE_BUF];
    off_t offset = 0;
    for (ssize_t read = 0; (read = ::pread(lines, chunk, sizeof chunk, offset)) > 0;) {
        if (!writeBefore(chunk, static_cast<std::size_t>(read), deadline)) {
            break;
        }
        offset += read;
    }
    ::close(lines);
}

void appendSignalName(SignalSafeLine& line, int signal) {
    if (const char* name = ::sigabbrev_np(signal)) {
        line << "SIG" << name;
    } else if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        line << "SIGRTMIN+";
        line.number(static_cast<std::uintmax_t>(signal - SIGRTMIN));
    } else {
        line << "signal ";
        line.number(static_cast<std::uintmax_t>(signal));
    }
    if (const char* description = ::sigdescr_np(signal)) {
        line << " (" << description << ")";
    }
}

bool isFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
           signal == SIGTRAP;
}

// Makes the kernel end the process by `signal` in reportSeconds, whatever the report is doing
// then: waiting on a terminal that never drains, or in the symbol lookup of a backtrace on a
// lock that the interrupted code held. The signal's action must be the default by then, and
// the reporting thread must let it through. Direct system calls: glibc's timer_create() is not
// one a signal handler may make.
void armWatchdog(int signal) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signal;
    int timer = 0;
    if (::syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timer) != 0) {
        return;
    }
    itimerspec due{};
    due.it_value.tv_sec = reportSeconds;
    ::syscall(SYS_timer_settime, timer, 0, &due, nullptr);
}

// Runs with every signal blocked (the action's mask is full): a second signal, whether the
// report's own write raised it or another process sent it, never runs this again on the thread
// that reports, and only the first signal ends the process.
void reportFatalSignal(int signal, siginfo_t* info, void*) {
    int none = 0;
    if (!g_reportedSignal.compare_exchange_strong(none, signal)) {
        // Another thread reports a signal and ends the process by it within reportSeconds;
        // every signal blocked, this thread waits for that.
        for (;;) {
            ::pause();
        }
    }
    // The signal's default action from now on, let through on this thread: the same signal
    // again, or the watchdog's, ends the process as it would have without the report.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    armWatchdog(signal);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);

    const timespec deadline = deadlineIn(reportSeconds);
    SignalSafeLine line;
    line << g_program << ": ended by signal ";
    appendSignalName(line, signal);
    if (info != nullptr) {
        const bool sent =
            info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL;
        if (sent && info->si_pid == ::getpid()) {
            line << ", raised by this process";
        } else if (sent) {
            line << ", sent by pid ";
            line.number(static_cast<std::uintmax_t>(info->si_pid)) << " (uid ";
            line.number(static_cast<std::uintmax_t>(info->si_uid)) << ": ";
            appendProcess(line, info->si_pid);
            line << ")";
        } else if (isFault(signal) && info->si_code > 0) {
            line << " at address 0x";
            line.number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
        }
    }
    (line << "\n").write(deadline);
    writeBacktrace("the thread that received it", deadline);
    ::raise(signal);
    ::_exit(128 + signal);
}

// A report written outside a signal handler, within reportSeconds.
void writeReport(const std::string& text) {
    writeBefore(text.data(), text.size(), deadlineIn(reportSeconds));
}

[[noreturn]] void reportTerminate() {
    std::string why = "called without an exception";
    if (const std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& escaped) {
            why = std::string("an exception escaped: ") + escaped.what();
        } catch (...) {
            why = "an exception of an unknown type escaped";
        }
    }
    writeReport(std::string(g_program) + ": std::terminate: " + why + "\n");
    std::abort();
}

// exit() called before a quit was reported comes from inside a library (the window system's
// connection lost) while the application's threads still run: the exit handlers and static
// destructors that exit() runs would race them and could turn this exit into a fault. End
// now, with the status the caller asked for.
[[noreturn]] void reportUnexpectedExit(int status) {
    const timespec deadline = deadlineIn(reportSeconds);
    SignalSafeLine line;
    (line << g_program << ": exit() was called before the application quit\n").write(deadline);
    writeBacktrace("the caller", deadline);
    // The lines printed to standard output and not yet written go too, but only into room
    // there is: a pipe nobody reads any more, or a terminal that stopped reading, would keep the
    // process from ending. The C library buffers a pipe by at most its block size, which a pipe
    // with room, as poll() finds it, takes at once. A terminal is written without waiting, and
    // what it does not take is left out; the process ends next, so its other threads may write
    // there without waiting too.
    if (const int output = withoutWaiting(STDOUT_FILENO); output != STDOUT_FILENO) {
        ::dup2(output, STDOUT_FILENO);
        ::close(output);
    }
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&output, 1, millisecondsUntil(deadline)) == 1 &&
        (output.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        std::fflush(stdout);
    }
    ::_exit(status);
}

// What the program's exit() does: the report of an unexpected exit, or the C library's exit().
[[noreturn]] void exitProcess(int status) {
    if (g_installed.load() && !g_quitReported.load()) {
        reportUnexpectedExit(status);
    }
    if (const auto libraryExit = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_NEXT, "exit"))) {
        libraryExit(status);
    }
    ::_exit(status);
}

// Quits that arrive as an event: QCoreApplication::quit(), the session manager.
class QuitEventWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() &&
            !g_quitReported.load()) {
            reportQuit(QStringLiteral("a quit event (QCoreApplication::quit(), the session "
                                      "manager)"));
            // Sent at once on the main thread, the event's backtrace names who asked.
            writeBacktrace("the quit event", deadlineIn(reportSeconds));
        }
        return false;
    }
};

} // namespace

void installExitReports(const char* program) {
    g_program = program;
    // The first backtrace loads the unwinder; not in a signal handler.
    void* frame = nullptr;
    ::backtrace(&frame, 1);

    // A stack overflow leaves no stack to report it on.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    const auto install = [](int signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL) {
            return;
        }
        struct sigaction report {};
        report.sa_sigaction = &reportFatalSignal;
        sigfillset(&report.sa_mask);
        report.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(signal, &report, nullptr);
    };
    for (const int signal : fatalSignals) {
        install(signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        install(signal);
    }
    std::set_terminate(&reportTerminate);
    g_installed = true;
}

void reportQuits(QGuiApplication& application) {
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application,
                     [] { reportQuit(QStringLiteral("its last window was closed")); });
    application.installEventFilter(new QuitEventWatch(&application));
}

void reportQuit(const QString& why) {
    if (g_quitReported.exchange(true)) {
        return;
    }
    writeReport(std::string(g_program) + ": quitting: " + why.toLocal8Bit().toStdString() + "\n");
}

void reportEventLoopEnd(int status) {
    if (g_quitReported.exchange(true)) {
        return;
    }
    writeReport(std::string(g_program) + ": the event loop ended with status " +
                std::to_string(status) + ", and no quit was asked\n");
}

} // namespace cavrel

// The program's exit(), in place of the C library's for every caller: the application exports
// it, so the libraries' calls come here too. An exit before a quit is reported here before
// anything else runs. An exit handler could not do that: exit() runs its handlers and static
// destructors newest first, and those of objects made after the reports were installed (a
// library's statics made on first use) ran before it while the threads still ran; Qt's network
// thread faulted on one of them in 1 of 80 runs that lost the X server.
extern "C" [[noreturn]] void exit(int status) noexcept {
    cavrel::exitProcess(status);
}
