#include "ExitReports.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace cavrel {

namespace {

const char* g_program = "cavrel-app";
std::atomic<bool> g_quitReported{false};

// The signals whose default action ends the process. SIGKILL cannot be caught.
constexpr int fatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

void writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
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
    void write() const { writeAll(m_text, m_size); }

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

void writeBacktrace(const char* whose) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    SignalSafeLine line;
    (line << g_program << ": backtrace of " << whose << ":\n").write();
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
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

void reportFatalSignal(int signal, siginfo_t* info, void*) {
    static std::atomic<bool> reporting{false};
    if (reporting.exchange(true)) {
        // Another thread is reporting, and ends the process when it is done.
        for (;;) {
            ::pause();
        }
    }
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
    (line << "\n").write();
    writeBacktrace("the thread that received it");
    // The action is the default again (SA_RESETHAND), and not held back (SA_NODEFER): the
    // process ends as the signal would have ended it.
    ::raise(signal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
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
    std::fprintf(stderr, "%s: std::terminate: %s\n", g_program, why.c_str());
    std::fflush(stderr);
    std::abort();
}

void reportUnexpectedExit(int status, void*) {
    if (g_quitReported.load()) {
        return;
    }
    SignalSafeLine line;
    (line << g_program << ": exit() was called before the application quit\n").write();
    writeBacktrace("the caller");
    // Such an exit comes from inside a library (the window system's connection lost) while the
    // application's threads still run: the static objects' destructors would race them and
    // could turn this exit into a fault. End now, with the status the caller asked for.
    std::fflush(nullptr);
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
            writeBacktrace("the quit event");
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
        sigemptyset(&report.sa_mask);
        report.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
        ::sigaction(signal, &report, nullptr);
    };
    for (const int signal : fatalSignals) {
        install(signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        install(signal);
    }
    std::set_terminate(&reportTerminate);
    ::on_exit(&reportUnexpectedExit, nullptr);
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
    std::fprintf(stderr, "%s: quitting: %s\n", g_program, why.toLocal8Bit().constData());
    std::fflush(stderr);
}

void reportEventLoopEnd(int status) {
    if (g_quitReported.exchange(true)) {
        return;
    }
    std::fprintf(stderr, "%s: the event loop ended with status %d, and no quit was asked\n",
                 g_program, status);
    std::fflush(stderr);
}

} // namespace cavrel
