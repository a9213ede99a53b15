// Each way a process can end, in a child process of its own (a death test) that installs the
// exit reports and then ends that way: what it left on standard error, and how it ended.

#include "ExitReports.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Not;

namespace {

constexpr const char* backtrace = "reporter: backtrace of ";

[[noreturn]] void waitForTheEnd() {
    for (;;) {
        ::pause();
    }
}

TEST(ExitReports, EveryWayTheProcessEndsLeavesALineSayingWhy) {
    // The reports are installed in a process of their own, started afresh for each case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> end;
        std::function<bool(int)> ended;
        Matcher<const std::string&> said;
    };
    const Case cases[] = {
        {"a signal sent by another process",
         [] {
             const pid_t self = ::getpid();
             if (::fork() == 0) {
                 ::kill(self, SIGTERM);
                 ::_exit(0);
             }
             waitForTheEnd();
         },
         ::testing::KilledBySignal(SIGTERM),
         // What the sender ran, or its name once it has exited, and who started it.
         AllOf(ContainsRegex("reporter: ended by signal SIGTERM \\(Terminated\\), sent by pid "
                             "[0-9]+ \\(uid [0-9]+: [^)]*cavrel_app_test[^)]*, parent pid "
                             "[0-9]+\\)\n"),
               HasSubstr(std::string(backtrace) + "the thread that received it:\n"))},
#if !defined(__SANITIZE_ADDRESS__)
        // A sanitizer that reports faults itself keeps them.
        {"a fault in another thread",
         [] {
             std::thread([] {
                 volatile std::uintptr_t address = 16;
                 *reinterpret_cast<volatile int*>(address) = 1;
             }).join();
         },
         ::testing::KilledBySignal(SIGSEGV),
         AllOf(HasSubstr("reporter: ended by signal SIGSEGV (Segmentation fault) at address "
                         "0x10\n"),
               HasSubstr(std::string(backtrace) + "the thread that received it:\n"))},
#endif
        {"an exception escaping a thread",
         [] { std::thread([] { throw std::runtime_error("the hub went away"); }).join(); },
         ::testing::KilledBySignal(SIGABRT),
         AllOf(HasSubstr("reporter: std::terminate: an exception escaped: the hub went away\n"
                         "reporter: ended by signal SIGABRT (Aborted), raised by this process\n"),
               HasSubstr(backtrace))},
        {"exit() called from the middle of the program", [] { std::exit(3); },
         ::testing::ExitedWithCode(3),
         AllOf(HasSubstr("reporter: exit() was called before the application quit\n"),
               HasSubstr(std::string(backtrace) + "the caller:\n"))},
        {"a quit, then the exit it asked for",
         [] {
             cavrel::reportQuit(QStringLiteral("its last window was closed"));
             std::exit(0);
         },
         ::testing::ExitedWithCode(0),
         AllOf(HasSubstr("reporter: quitting: its last window was closed\n"),
               Not(HasSubstr("exit() was called")))},
        {"a quit event, from the session manager or a call of quit()",
         [] {
             cavrel::reportQuits(*qGuiApp);
             QTimer::singleShot(0, [] { QCoreApplication::quit(); });
             const int status = QCoreApplication::exec();
             cavrel::reportEventLoopEnd(status);
             std::exit(status);
         },
         ::testing::ExitedWithCode(0),
         AllOf(HasSubstr("reporter: quitting: a quit event (QCoreApplication::quit(), the "
                         "session manager)\n"),
               HasSubstr(std::string(backtrace) + "the quit event:\n"),
               Not(HasSubstr("event loop ended")), Not(HasSubstr("exit() was called")))},
        {"the event loop ended by itself",
         [] {
             cavrel::reportEventLoopEnd(7);
             std::exit(7);
         },
         ::testing::ExitedWithCode(7),
         AllOf(HasSubstr("reporter: the event loop ended with status 7, and no quit was asked\n"),
               Not(HasSubstr("exit() was called")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                cavrel::installExitReports("reporter");
                c.end();
            },
            c.ended, c.said);
    }
}

// exit() from inside a library ends the process with its status once reported: no destructor,
// which would race the threads still running, runs first. Those of objects made while the
// program ran (a library's statics made on first use) would run before any exit handler the
// reports could have installed at the start: losing the X server ended the application with
// a fault in Qt's network thread in 1 of 80 runs.
TEST(ExitReports, AnUnexpectedExitEndsBeforeTheDestructorsThatCouldFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto racingDestructor = [] { std::atexit([] { ::raise(SIGSEGV); }); };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
    };
    const Case cases[] = {
        {"an object made before the reports", racingDestructor, [] {}},
        {"an object made while the program ran", [] {}, racingDestructor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                c.before();
                cavrel::installExitReports("reporter");
                c.after();
                std::exit(4);
            },
            ::testing::ExitedWithCode(4),
            AllOf(HasSubstr("reporter: exit() was called before the application quit\n"),
                  Not(HasSubstr("ended by signal"))));
    }
}

// Standard error (or output) as a report may find it: a pipe whose reader is gone (`app 2>&1 |
// tee log` in a terminal that was closed), or one nobody reads any more, full; or a terminal
// that stopped reading.
enum class Stderr { ReaderGone, Full, StoppedTerminal };

// A terminal whose reader stopped: filled, then a little read, so that poll() finds room there
// while a write of a few KiB waits for all of it to be taken. Its reading end stays open.
int stoppedTerminal() {
    const int reader = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (reader < 0 || ::grantpt(reader) != 0 || ::unlockpt(reader) != 0) {
        std::abort();
    }
    const int terminal = ::open(::ptsname(reader), O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        std::abort();
    }
    // The terminal moves what it was given on to its reader's side in the background, making
    // room again for a while.
    const auto roomComes = [terminal] {
        pollfd output{terminal, POLLOUT, 0};
        return ::poll(&output, 1, 100) == 1;
    };
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    const std::string line(255, 'x');
    do {
        while (::write(terminal, line.data(), line.size()) > 0) {
        }
    } while (roomComes());
    ::fcntl(terminal, F_SETFL, 0);
    // Room comes in steps of a few hundred bytes.
    do {
        char some[16];
        if (::read(reader, some, sizeof some) <= 0) {
            std::abort();
        }
    } while (!roomComes());
    return terminal;
}

void replaceOutput(int output, Stderr kind) {
    if (kind == Stderr::StoppedTerminal) {
        const int terminal = stoppedTerminal();
        ::dup2(terminal, output);
        ::close(terminal);
        return;
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        std::abort();
    }
    if (kind == Stderr::ReaderGone) {
        ::close(ends[0]);
    } else {
        // The reading end stays open, never read.
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const char byte = 'x';
        while (::write(ends[1], &byte, 1) == 1) {
        }
        ::fcntl(ends[1], F_SETFL, 0);
    }
    ::dup2(ends[1], output);
    ::close(ends[1]);
}

// A thread that no signal reaches, running `work`.
void startUnsignalledThread(std::function<void()> work) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread(std::move(work)).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Kills this process after `seconds`: an end that hangs shows as SIGKILL instead of a test that
// never returns.
void killAfter(int seconds) {
    startUnsignalledThread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ::kill(::getpid(), SIGKILL);
    });
}

// Waits until the thread `tid` of this process sleeps in a system call, as a report held by a
// full standard error does.
void waitUntilAsleep(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (;;) {
        std::ifstream stat(path);
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t name = text.rfind(')');
        if (name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S') {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// SIGHUP raised on this thread; `meanwhile` runs on a thread that no signal reaches once the
// report of the hang-up waits on standard error, and is given the reporting thread.
void hangUpWhile(std::function<void(pthread_t)> meanwhile) {
    const pid_t reporterId = ::gettid();
    const pthread_t reporter = ::pthread_self();
    startUnsignalledThread([=] {
        waitUntilAsleep(reporterId);
        meanwhile(reporter);
    });
    ::raise(SIGHUP);
}

// A thread that no signal reaches loads a library that never ends loading; returns once it is
// loading, holding the dynamic loader's lock, which the symbol lookup of a backtrace takes.
void holdTheLoadersLock() {
    int loading[2];
    if (::pipe(loading) != 0) {
        std::abort();
    }
    ::setenv("CAVREL_TEST_LOADING_FD", std::to_string(loading[1]).c_str(), 1);
    startUnsignalledThread([] { ::dlopen(LOADING_FOR_GOOD_PATH, RTLD_NOW); });
    char byte = 0;
    if (::read(loading[0], &byte, 1) != 1) {
        std::abort();
    }
}

// Whatever standard error is, every end comes within a bound, and as it would have come without
// the reports: the first fatal signal's, or the status exit() was given. A report's own writes
// never raise a signal that cuts in, a signal arriving while a report is written waits for its
// end, and a report waits on standard error only so long.
TEST(ExitReports, EveryEndComesInBoundedTimeWhateverStandardErrorIs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Stderr stderrKind;
        std::function<void()> end;
        std::function<bool(int)> ended;
    };
    const Case cases[] = {
        {"a hang-up, the reader gone", Stderr::ReaderGone, [] { ::raise(SIGHUP); },
         ::testing::KilledBySignal(SIGHUP)},
        {"a hang-up, the pipe full", Stderr::Full, [] { ::raise(SIGHUP); },
         ::testing::KilledBySignal(SIGHUP)},
        {"a SIGTERM on the thread reporting a hang-up, the pipe full", Stderr::Full,
         [] { hangUpWhile([](pthread_t reporter) { ::pthread_kill(reporter, SIGTERM); }); },
         ::testing::KilledBySignal(SIGHUP)},
        {"a SIGTERM on another thread while a hang-up is reported, the pipe full", Stderr::Full,
         [] {
             hangUpWhile([](pthread_t) {
                 sigset_t terminate;
                 sigemptyset(&terminate);
                 sigaddset(&terminate, SIGTERM);
                 ::pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
                 ::raise(SIGTERM);
             });
         },
         ::testing::KilledBySignal(SIGHUP)},
        {"a hang-up, a terminal that stopped reading", Stderr::StoppedTerminal,
         [] { ::raise(SIGHUP); }, ::testing::KilledBySignal(SIGHUP)},
        {"exit() from the middle of the program, a terminal that stopped reading",
         Stderr::StoppedTerminal, [] { std::exit(3); }, ::testing::ExitedWithCode(3)},
        {"a SIGTERM while another thread loads a library for good, the reader gone",
         Stderr::ReaderGone,
         [] {
             holdTheLoadersLock();
             ::raise(SIGTERM);
         },
         ::testing::KilledBySignal(SIGTERM)},
        {"exit() from the middle of the program, the reader gone", Stderr::ReaderGone,
         [] { std::exit(3); }, ::testing::ExitedWithCode(3)},
        {"exit() from the middle of the program, the pipe full", Stderr::Full, [] { std::exit(3); },
         ::testing::ExitedWithCode(3)},
        {"exit() with a line printed to a standard output nobody reads", Stderr::ReaderGone,
         [] {
             std::fflush(stdout);
             replaceOutput(STDOUT_FILENO, Stderr::Full);
             // Buffered as the C library buffers a pipe (its block size), whatever the test's
             // own output was.
             std::setvbuf(stdout, nullptr, _IOFBF, 4096);
             std::printf("Info: a line still in the buffer\n");
             std::exit(3);
         },
         ::testing::ExitedWithCode(3)},
        {"an exception escaping a thread, the pipe full", Stderr::Full,
         [] { std::thread([] { throw std::runtime_error("the hub went away"); }).join(); },
         ::testing::KilledBySignal(SIGABRT)},
        {"a quit, the pipe full", Stderr::Full,
         [] {
             cavrel::reportQuit(QStringLiteral("its last window was closed"));
             std::exit(0);
         },
         ::testing::ExitedWithCode(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // Ignored where the tests run under nohup, a hang-up would stay ignored.
                ::signal(SIGHUP, SIG_DFL);
                cavrel::installExitReports("reporter");
                killAfter(10);
                replaceOutput(STDERR_FILENO, c.stderrKind);
                c.end();
            },
            c.ended, ::testing::_);
    }
}

// How a process ended, and what it left on standard error.
struct Ending {
    int status = 0;
    std::string said;
};

// Ends this process as `ending` says: by the same signal, or with the same status, after
// writing what was said to standard error.
[[noreturn]] void endAs(const Ending& ending) {
    std::fputs(ending.said.c_str(), stderr);
    std::fflush(stderr);
    if (WIFSIGNALED(ending.status)) {
        ::signal(WTERMSIG(ending.status), SIG_DFL);
        ::raise(WTERMSIG(ending.status));
    }
    ::_exit(WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : 127);
}

// Raises SIGHUP in a child process with the reports installed and standard error a full pipe;
// once the report waits there, `meanwhile` runs on a thread of the child that no signal
// reaches, given the reporting thread, and then the pipe is emptied of what filled it, so that
// the rest of the report fits. What the child wrote there after, all of it, is kept: the
// process that reads it outlives the child.
Ending hangUpInAChild(std::function<void(pthread_t)> meanwhile) {
    int ends[2];
    if (::pipe(ends) != 0) {
        std::abort();
    }
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    for (const char byte = 'x'; ::write(ends[1], &byte, 1) == 1;) {
        ++filled;
    }
    ::fcntl(ends[1], F_SETFL, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGHUP, SIG_DFL);
        cavrel::installExitReports("reporter");
        killAfter(10);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        const int reading = ends[0];
        hangUpWhile([=](pthread_t reporter) {
            meanwhile(reporter);
            char filling[4096];
            for (std::size_t left = filled; left > 0;) {
                const ssize_t read =
                    ::read(reading, filling, std::min(left, sizeof filling));
                if (read <= 0) {
                    std::abort();
                }
                left -= static_cast<std::size_t>(read);
            }
        });
        ::_exit(0);
    }
    ::close(ends[1]);
    Ending ending;
    ::waitpid(child, &ending.status, 0);
    char text[4096];
    for (ssize_t read = 0; (read = ::read(ends[0], text, sizeof text)) > 0;) {
        ending.said.append(text, static_cast<std::size_t>(read));
    }
    ::close(ends[0]);
    return ending;
}

// A signal that comes while a fatal one is reported, even to the thread that reports it, waits
// for the whole report: the process then ends by the first.
TEST(ExitReports, ASecondSignalWaitsForTheWholeReportOfTheFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endAs(hangUpInAChild(
                    [](pthread_t reporter) { ::pthread_kill(reporter, SIGTERM); })),
                ::testing::KilledBySignal(SIGHUP),
                AllOf(HasSubstr("reporter: ended by signal SIGHUP (Hangup), raised by this "
                                "process\n"),
                      // Down to the frame that started the process.
                      ContainsRegex("backtrace of the thread that received it:\n([^\n]*\\[0x["
                                    "0-9a-f]+\\]\n)+[^\n]*__libc_start_main[^\n]*\n"),
                      Not(HasSubstr("SIGTERM"))));
}

// A signal ignored before the reports were installed (nohup's SIGHUP) stays ignored.
TEST(ExitReports, AnIgnoredSignalStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            cavrel::installExitReports("reporter");
            ::raise(SIGHUP);
            cavrel::reportQuit(QStringLiteral("done"));
            std::exit(5);
        },
        ::testing::ExitedWithCode(5), Not(HasSubstr("SIGHUP")));
}

} // namespace
