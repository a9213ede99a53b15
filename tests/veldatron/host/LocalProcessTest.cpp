// LocalProcess with real children on real pseudo-terminals, delivering on a LoopExecutor that the
// test thread runs. Every wait is for a condition, with a generous deadline.
#include "LocalProcess.h"
#include "ChildProcessWaits.h"
#include "ChildReaper.h"
#include "DiagnosticsCapture.h"
#include "LoopExecutor.h"
#include "PseudoTerminalHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <cstring>
#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace veldatron {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

using testing::eventually;
using testing::patience;
using testing::processGone;

// The span views the text's bytes without copying, so the text must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A host that keeps what it is given.
class Host : public LocalProcessDelegate {
public:
    // Saving the output length at the moment of the report lets tests check that the end came
    // after the last delivered byte.
    void processTerminated(LocalProcess&, std::optional<std::int32_t> exitCode) override {
        exits.push_back(exitCode);
        outputAtExit = output.size();
    }
    void dataReceived(std::span<const std::uint8_t> slice) override {
        output.append(reinterpret_cast<const char*>(slice.data()), slice.size());
        // deliveries counts calls, so onData can act on a particular delivery, such as only the
        // first.
        ++deliveries;
        if (onData) {
            onData(slice);
        }
    }
    winsize getWindowSize() override { return size; }

    std::string output;
    std::size_t deliveries = 0;
    std::vector<std::optional<std::int32_t>> exits;
    std::size_t outputAtExit = 0;
    // getWindowSize hands out this value; the tests expect a child's stty size to print "25 80".
    winsize size{25, 80, 800, 600};
    std::function<void(std::span<const std::uint8_t>)> onData;
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ptytest-XXXXXX").string();
        // mkdtemp replaces XXXXXX in the pattern's buffer with a unique name and creates the
        // directory under that name.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing inside the destructor.
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

class LocalProcessTest : public ::testing::Test {
protected:
    // Deliveries and exit reports run on loop, so they happen only inside runUntil on the test
    // thread. The result is false if patience runs out first.
    bool waitFor(const std::function<bool()>& done) {
        return loop.runUntil(done, Clock::now() + patience);
    }
    bool waitForExit() {
        return waitFor([&] { return !host.exits.empty(); });
    }
    bool waitForOutput(std::string_view text) {
        return waitFor([&] { return host.output.find(text) != std::string::npos; });
    }
    // The script runs under /bin/sh -c. Entries in more become its $0, $1 and so on, which the
    // tests use to pass file paths.
    void shell(const std::string& script, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"-c", script};
        args.insert(args.end(), more.begin(), more.end());
        process.startProcess("/bin/sh", args);
    }

    LoopExecutor loop;
    Host host;
    // process is declared after loop and host, so it is destroyed before either of the objects it
    // uses.
    LocalProcess process{&host, loop};
};

TEST_F(LocalProcessTest, ReportsTheRawWaitStatusOnceAfterTheOutput) {
    struct Case {
        const char* name;
        std::string executable;
        std::vector<std::string> args;
        std::int32_t status;
        std::string output;
    };
    // Statuses are raw wait statuses. An exit code n appears as n << 8, so 768 = 3 << 8, and 32512
    // is 127 << 8. A kill by signal 9 appears as 9 in the low bits.
    const Case cases[] = {
        {"exit code 0", "/bin/sh", {"-c", "printf done"}, 0, "done"},
        {"exit code 3 in bits 8-15", "/bin/sh", {"-c", "printf three; exit 3"}, 768, "three"},
        {"killed by signal 9", "/bin/sh", {"-c", "printf bye; kill -9 $$"}, 9, "bye"},
        {"a program that cannot be executed", "/nonexistent/program", {}, 32512, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        // Each case gets a fresh Host and LocalProcess; all cases share the fixture's loop.
        LocalProcess process(&host, loop);
        process.startProcess(c.executable, c.args);
        // Not `running()`: these children may end before the start returns.
        const pid_t pid = process.shellPid();
        EXPECT_GT(pid, 0);
        ASSERT_TRUE(loop.runUntil([&] { return !host.exits.empty(); }, Clock::now() + patience));
        EXPECT_EQ(host.exits.front(), c.status);
        EXPECT_EQ(host.output, c.output);
        EXPECT_EQ(host.outputAtExit, c.output.size()) << "the end comes after the output";
        EXPECT_FALSE(process.running());
        EXPECT_EQ(process.childfd(), -1);
        EXPECT_EQ(process.shellPid(), pid);
        // processGone holding at the report means the child was already reaped when the exit was
        // delivered.
        EXPECT_TRUE(processGone(pid)) << "reaped before it was reported";
        // Running the loop for another 50ms gives any duplicate report time to arrive; the count
        // must stay at one.
        loop.runUntil(Clock::now() + 50ms); // a second report would come now
        EXPECT_EQ(host.exits.size(), 1u);
    }
}

TEST_F(LocalProcessTest, TheEndWaitsForOutputStillQueuedWhenTheChildIsReaped) {
    // The host holds its first delivery until the child is gone: by then all of the output is
    // read and queued, and the end must still come after the last of it.
    constexpr std::size_t size = 3'000'000; // below the pause threshold: the child can finish
    // pid is set right after startProcess returns and before the loop runs any delivery, so onData
    // sees the real pid.
    pid_t pid = 0;
    host.onData = [&](std::span<const std::uint8_t>) {
        if (host.deliveries == 1) {
            const auto deadline = Clock::now() + patience;
            // Blocking inside the delivery stalls the loop. The child's remaining output and its
            // exit pile up until the child is gone.
            while (!processGone(pid) && Clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        }
    };
    // head copies 3,000,000 zero bytes and exits with status 0.
    process.startProcess("/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"});
    pid = process.shellPid();
    ASSERT_TRUE(waitForExit());
    // More than one delivery shows the output arrived in parts, and the later parts were still
    // queued when the child was reaped.
    EXPECT_GT(host.deliveries, 1u);
    EXPECT_EQ(host.outputAtExit, size);
    EXPECT_EQ(host.exits.front(), 0);
}

TEST_F(LocalProcessTest, ExitIsReportedWhileABackgroundJobKeepsTheTerminalOpen) {
    // The background job holds the terminal open, so its output never ends; the exit of the
    // child itself is still reported, after what it printed.
    shell("sleep 30 & printf started; exit 5");
    ASSERT_TRUE(waitForExit());
    // exit 5 is reported as 5 << 8.
    EXPECT_EQ(host.exits.front(), 5 << 8);
    EXPECT_EQ(host.output, "started");
    EXPECT_FALSE(process.running());
}

TEST_F(LocalProcessTest, StartsWithTheDefaultOrTheGivenEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> environment;
        std::vector<std::string> mustHave;
        std::vector<std::string> mustNotHave;
    };
    // With no environment given, the child gets TERM, COLORTERM and LANG but no PATH. A given list
    // is used exactly. An empty list leaves env nothing to print, so no "=" appears. Lines end in
    // \r\n because the terminal translates newlines.
    const Case cases[] = {
        {"absent: the terminal's default",
         std::nullopt,
         {"TERM=xterm-256color\r\n", "COLORTERM=truecolor\r\n", "LANG="},
         {"PATH="}},
        {"given: exactly that",
         std::vector<std::string>{"ONLY=this one"},
         {"ONLY=this one\r\n"},
         {"TERM=", "LANG="}},
        {"empty: nothing", std::vector<std::string>{}, {}, {"="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        LocalProcess process(&host, loop);
        process.startProcess("/usr/bin/env", {}, c.environment);
        ASSERT_TRUE(loop.runUntil([&] { return !host.exits.empty(); }, Clock::now() + patience));
        EXPECT_EQ(host.exits.front(), 0);
        for (const std::string& text : c.mustHave) {
            EXPECT_THAT(host.output, HasSubstr(text));
        }
        for (const std::string& text : c.mustNotHave) {
            EXPECT_THAT(host.output, ::testing::Not(HasSubstr(text)));
        }
    }
}

TEST_F(LocalProcessTest, ChildSeesItsNameDirectoryAndTerminal) {
    TempDir dir;
    // The expected directory has its links resolved, which is the form the child's pwd is compared
    // in.
    const std::string realDir = std::filesystem::canonical(dir.path()).string();
    // The fourth argument, custom-name, becomes the program's argv[0], which sh -c reports as $0
    // when no arguments follow the script. The fifth argument is the working directory.
    process.startProcess("/bin/sh", {"-c", "echo \"$0\"; pwd; tty; stty size"}, std::nullopt,
                         "custom-name", dir.path());
    ASSERT_TRUE(waitForExit());
    // tty names a /dev/pts/ device, and stty size reports the host's 25 rows and 80 columns.
    EXPECT_THAT(host.output, ::testing::StartsWith("custom-name\r\n" + realDir + "\r\n/dev/pts/"));
    EXPECT_THAT(host.output, ::testing::EndsWith("\r\n25 80\r\n"));

    // A directory that cannot be entered leaves the child where the host is.
    Host other;
    LocalProcess elsewhere(&other, loop);
    elsewhere.startProcess("/bin/pwd", {}, std::nullopt, std::nullopt, dir.file("missing"));
    ASSERT_TRUE(loop.runUntil([&] { return !other.exits.empty(); }, Clock::now() + patience));
    // The child keeps the test process's own working directory.
    EXPECT_EQ(other.output, std::filesystem::current_path().string() + "\r\n");
}

TEST_F(LocalProcessTest, StartWhileRunningStartsNothing) {
    process.startProcess("/bin/sleep", {"30"});
    const pid_t first = process.shellPid();
    const int fd = process.childfd();
    // The second start is ignored: the pid and the descriptor stay those of the sleeping child.
    process.startProcess("/bin/echo", {"second"});
    EXPECT_EQ(process.shellPid(), first);
    EXPECT_EQ(process.childfd(), fd);
    // terminate keeps the 30-second sleep from outliving the test; eventually then waits on the
    // loop for the child to be reaped.
    process.terminate();
    EXPECT_TRUE(eventually(loop, [&] { return processGone(first); }));
    EXPECT_EQ(host.output, "");
}

TEST_F(LocalProcessTest, InputIsIgnoredBeforeTheStartAndAfterTheEndOfOutput) {
    // Before any start there is no terminal, so nothing is counted as sent.
    process.send(bytesOf("lost"));
    EXPECT_EQ(process.sendCount(), 0u);
    shell("printf out");
    // running() turns false once the output has ended. Input sent after that is not counted
    // either, yet the exit report still follows.
    ASSERT_TRUE(eventually(loop, [&] { return !process.running(); }));
    process.send(bytesOf("also lost"));
    EXPECT_EQ(process.sendCount(), 0u);
    EXPECT_TRUE(waitForExit());
}

TEST_F(LocalProcessTest, ResizeReachesTheChild) {
    shell("stty size; read line; stty size");
    // The first stty size shows the initial 25 by 80 before any resize.
    ASSERT_TRUE(waitForOutput("25 80\r\n"));
    // The size is set on the host's end of the terminal. The child's second stty size runs only
    // after the newline sent next ends its read.
    ASSERT_EQ(PseudoTerminalHelpers::setWinSize(process.childfd(), winsize{40, 132, 1320, 800}), 0);
    process.send(bytesOf("\n"));
    ASSERT_TRUE(waitForExit());
    EXPECT_THAT(host.output, ::testing::EndsWith("40 132\r\n"));
}

TEST_F(LocalProcessTest, FloodArrivesCompleteAndInOrderWithReadingPausedAndResumed) {
    // More than four times the pause threshold of random bytes, copied byte for byte by a raw
    // terminal. The host holds its first delivery until reading has paused, so the pause and
    // the resumption are certain to happen, whatever the machine's speed.
    constexpr std::size_t size = 32 * 1024 * 1024;
    TempDir dir;
    // 32 MiB is filled 8 bytes at a time from a fixed seed, so the content is the same on every
    // run. The size is a multiple of 8, so each copy stays inside the buffer.
    std::vector<char> data(size);
    std::mt19937_64 random(12345);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(data.data() + i, &value, 8);
    }
    std::ofstream(dir.file("flood"), std::ios::binary).write(data.data(), size);

    std::size_t largestBacklog = 0;
    std::size_t largestChunk = 0;
    bool sawPause = false;
    host.output.reserve(size);
    host.onData = [&](std::span<const std::uint8_t> slice) {
        // Only the first delivery waits. It holds up the loop, so the reader keeps queuing until
        // reading pauses.
        if (!sawPause) {
            const auto deadline = Clock::now() + patience;
            while (!process.readSuspendedForBackpressure() && Clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            sawPause = process.readSuspendedForBackpressure();
        }
        largestBacklog = std::max(largestBacklog, process.pendingBytes());
        largestChunk = std::max(largestChunk, slice.size());
    };
    // stty raw -echo stops output translation and echo, so the bytes arrive unchanged. exec makes
    // cat the child itself, so cat's exit is the reported one.
    shell("stty raw -echo && exec cat \"$0\"", {dir.file("flood")});
    ASSERT_TRUE(waitForExit());

    EXPECT_EQ(host.exits.front(), 0);
    EXPECT_EQ(host.outputAtExit, size) << "the end comes after the last byte";
    ASSERT_EQ(host.output.size(), size);
    // The earlier ASSERT makes the output as long as data, so mismatch stays inside both ranges.
    const auto [mine, theirs] = std::mismatch(data.begin(), data.end(), host.output.begin());
    EXPECT_TRUE(mine == data.end()) << "first differing byte at " << (mine - data.begin());
    EXPECT_TRUE(sawPause);
    // The backlog may pass the high-water mark by at most one read, the read that crossed it.
    EXPECT_LE(largestBacklog, LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    EXPECT_LE(largestChunk, LocalProcess::readSize);
    EXPECT_FALSE(process.readSuspendedForBackpressure());
}

TEST_F(LocalProcessTest, InputReachesASlowChildInOrderWithoutBlockingTheSender) {
    // The child takes no input until the gate file appears, so everything sent waits in the
    // write queue; then it echoes its input back through a raw terminal.
    TempDir dir;
    const std::string gate = dir.file("gate");
    // printf R marks that the terminal is set up. head then copies exactly 2 MiB of input back and
    // exits.
    shell("stty raw -echo -iexten; printf R; while [ ! -e \"$0\" ]; do sleep 0.01; done; "
          "exec head -c 2097152",
          {gate});
    ASSERT_TRUE(waitForOutput("R"));

    std::string sent;
    // Blocks of whole numbered lines, up to 4096 bytes each, make any reordering visible. The last
    // block is cut so that the total is exactly 2,097,152 bytes.
    for (int piece = 0; sent.size() < 2097152; ++piece) {
        char line[64];
        std::snprintf(line, sizeof line, "%07d abcdefghijklmnopqrstuvwxyz\n", piece);
        std::string block;
        while (block.size() < 4096 && sent.size() + block.size() < 2097152) {
            block += line;
        }
        block.resize(std::min(block.size(), 2097152 - sent.size()));
        // Each send must return at once even though the child reads nothing yet; all the input is
        // sent before the gate exists.
        process.send(bytesOf(block));
        sent += block;
    }
    EXPECT_GT(process.queuedWriteBytes(), 1024u * 1024u) << "a child that does not read holds "
                                                            "the input in the queue";
    // Creating the gate lets head start reading. The loop, run inside waitForExit, then drains the
    // write queue.
    std::ofstream(gate).put('x');
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(host.exits.front(), 0);
    // The extra byte is the "R" printed before the echo.
    ASSERT_EQ(host.output.size(), 1 + sent.size());
    EXPECT_TRUE(host.output.substr(1) == sent) << "the echo differs from the input";
    EXPECT_EQ(process.total(), sent.size());
    EXPECT_EQ(process.queuedWriteBytes(), 0u);
}

TEST_F(LocalProcessTest, InputForAChildThatNeverReadsIsBounded) {
    shell("stty raw -echo; printf R; exec sleep 30");
    ASSERT_TRUE(waitForOutput("R"));
    const std::string mebibyte(1024 * 1024, 'x');
    testing::DiagnosticsCapture diagnostics;
    // 24 MiB are sent with nothing read. At least 16 and fewer than 24 accepted sends show that
    // some sends were queued and the rest dropped at writeQueueLimitBytes.
    for (int i = 0; i < 24; ++i) {
        process.send(bytesOf(mebibyte));
    }
    EXPECT_LE(process.queuedWriteBytes(), LocalProcess::writeQueueLimitBytes);
    EXPECT_LT(process.sendCount(), 24u);
    EXPECT_GE(process.sendCount(), 16u);
    ASSERT_EQ(diagnostics.captured().size(), 1u) << "one line for the whole overflow";
    EXPECT_THAT(diagnostics.captured()[0], ::testing::StartsWith("Dropped 1048576 bytes of input"));
    const pid_t pid = process.shellPid();
    process.terminate();
    EXPECT_TRUE(eventually(loop, [&] { return processGone(pid); }));
}

TEST_F(LocalProcessTest, TerminateSignalsReapsAndReportsNothing) {
    process.terminate(); // before any start: nothing to signal
    EXPECT_EQ(process.shellPid(), 0);

    // The shell ignores the hang-up, so only SIGTERM ends it.
    shell("trap '' HUP; printf ready; while :; do sleep 0.05; done");
    ASSERT_TRUE(waitForOutput("ready"));
    const pid_t pid = process.shellPid();
    // terminate closes the terminal at once: running() is false and childfd is -1 before the loop
    // runs again, while shellPid keeps the old pid.
    process.terminate();
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.childfd(), -1);
    EXPECT_EQ(process.shellPid(), pid);
    EXPECT_TRUE(eventually(loop, [&] { return processGone(pid); })) << "no zombie is left";
    // A terminated child's exit is never reported, even after 50ms more of the loop.
    loop.runUntil(Clock::now() + 50ms);
    EXPECT_TRUE(host.exits.empty());

    // A new child can start on the same object.
    shell("exit 7");
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(host.exits.front(), 7 << 8);
}

TEST_F(LocalProcessTest, TerminateAfterTheChildWasReapedSendsNothing) {
    shell("exit 0");
    ASSERT_TRUE(waitForExit());
    process.terminate();
    EXPECT_FALSE(process.running());
}

TEST_F(LocalProcessTest, EndingTheObjectHangsUpTheChildAndReapsIt) {
    pid_t pid = 0;
    {
        Host quiet;
        LocalProcess doomed(&quiet, loop);
        doomed.startProcess("/bin/sh", {"-c", "printf up; exec sleep 30"});
        ASSERT_TRUE(loop.runUntil([&] { return quiet.output == "up"; }, Clock::now() + patience));
        pid = doomed.shellPid();
    }
    // The child must then disappear on its own, with no terminate call.
    EXPECT_TRUE(eventually(loop, [&] { return processGone(pid); }));
}

TEST_F(LocalProcessTest, TheChildGetsNoDescriptorOrSignalStateOfTheHost) {
    // A descriptor of the host without close-on-exec, at a low and a high number.
    int pipeFds[2];
    // pipe creates descriptors without close-on-exec, and dup2 copies one to 150, also without
    // close-on-exec.
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::dup2(pipeFds[0], 150), 150);
    // A blocked and an ignored signal on the thread that starts the child.
    sigset_t block, previousMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &previousMask);
    struct sigaction ignore {
    }, previousPipe{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe);

    // Listed by a child of the shell, so that nothing the listing itself opens shows up.
    // Descriptors are listed by a child of the shell, so that the listing's own do not show; the
    // signal state is read by a program started directly (a shell resets its mask itself).
    shell("ls -l /proc/$$/fd");
    Host signalHost;
    LocalProcess signalProcess(&signalHost, loop);
    signalProcess.startProcess("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});

    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(150);

    ASSERT_TRUE(waitForExit());
    std::vector<std::string> descriptors;
    std::istringstream lines(host.output);
    // Terminal lines end in \r\n. getline drops the \n, and the \r is removed here.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t arrow = line.find(" -> ");
        if (arrow != std::string::npos) {
            // The descriptor number is the word just before " -> " in ls -l output; for example,
            // "... 0 -> /dev/pts/3" yields "0".
            descriptors.push_back(line.substr(line.rfind(' ', arrow - 1) + 1,
                                              arrow - line.rfind(' ', arrow - 1) - 1));
            EXPECT_THAT(line.substr(arrow), ::testing::StartsWith(" -> /dev/pts/"));
        }
    }
    // Only 0, 1 and 2, all on the terminal: neither pipe descriptor nor 150 reached the child.
    EXPECT_THAT(descriptors, ::testing::ElementsAre("0", "1", "2"));
    ASSERT_TRUE(loop.runUntil([&] { return !signalHost.exits.empty(); }, Clock::now() + patience));
    // Both masks are zero: the child has no signal blocked or ignored.
    EXPECT_EQ(signalHost.output, "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n");
}

TEST_F(LocalProcessTest, SynchronousDeliveryHandsOverEachChunkBeforeReadingOn) {
    Host syncHost;
    // In synchronous mode each chunk goes straight to the host, so nothing is ever pending during
    // a delivery.
    LocalProcess syncProcess(&syncHost, loop, LocalProcess::Delivery::synchronous);
    syncHost.onData = [&](std::span<const std::uint8_t>) {
        EXPECT_EQ(syncProcess.pendingBytes(), 0u) << "nothing is queued in this mode";
    };
    syncProcess.startProcess("/bin/sh", {"-c", "printf one; sleep 0.05; printf two; exit 4"});
    ASSERT_TRUE(loop.runUntil([&] { return !syncHost.exits.empty(); }, Clock::now() + patience));
    EXPECT_EQ(syncHost.output, "onetwo");
    // The six bytes of "onetwo" all arrived before the exit report.
    EXPECT_EQ(syncHost.outputAtExit, 6u);
    EXPECT_EQ(syncHost.exits.front(), 4 << 8);
}

TEST_F(LocalProcessTest, AHostMayEndTheProcessFromInsideADelivery) {
    TempDir dir;
    std::ofstream(dir.file("big"), std::ios::binary) << std::string(8 * 1024 * 1024, 'z');
    for (LocalProcess::Delivery delivery :
         {LocalProcess::Delivery::queued, LocalProcess::Delivery::synchronous}) {
        SCOPED_TRACE(delivery == LocalProcess::Delivery::queued ? "queued" : "synchronous");
        Host ending;
        auto owned = std::make_unique<LocalProcess>(&ending, loop, delivery);
        // The first delivery destroys the LocalProcess from inside its own callback.
        ending.onData = [&](std::span<const std::uint8_t>) { owned.reset(); };
        owned->startProcess("/bin/sh", {"-c", "stty raw; exec cat \"$0\"", dir.file("big")});
        const pid_t pid = owned->shellPid();
        // The wait ends once the callback has reset owned.
        ASSERT_TRUE(loop.runUntil([&] { return owned == nullptr; }, Clock::now() + patience));
        EXPECT_EQ(ending.deliveries, 1u);
        EXPECT_TRUE(eventually(loop, [&] { return processGone(pid); }));
        loop.runUntil(Clock::now() + 20ms); // leftover tasks of the ended process do nothing
        EXPECT_EQ(ending.deliveries, 1u);
        EXPECT_TRUE(ending.exits.empty());
    }
}

TEST_F(LocalProcessTest, HostLogWritesOnePrivateFilePerChunk) {
    TempDir dir;
    // Each delivered chunk is written to its own file, log-0, log-1 and so on; logFileCounter
    // gives how many were written.
    process.setHostLogging(dir.path());
    shell("printf first; sleep 0.05; printf second");
    ASSERT_TRUE(waitForExit());
    const std::uint64_t files = process.logFileCounter();
    ASSERT_GE(files, 1u);
    std::string logged;
    for (std::uint64_t i = 0; i < files; ++i) {
        const std::string path = dir.file("log-" + std::to_string(i));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Only the owner may read or write a log file.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
        std::ifstream in(path, std::ios::binary);
        logged.append(std::istreambuf_iterator<char>(in), {});
    }
    // Read back in counter order, the files hold exactly what was delivered.
    EXPECT_EQ(logged, "firstsecond");
    EXPECT_EQ(host.output, "firstsecond");
}

TEST_F(LocalProcessTest, HostLogFailuresAreReportedAndDeliveryGoesOn) {
    struct Case {
        const char* name;
        bool plantLink;
    };
    for (const Case c : {Case{"a directory that does not exist", false},
                         Case{"a link planted where the log goes", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string victim = dir.file("victim");
        std::ofstream(victim) << "untouched";
        std::string logDir = dir.file("missing");
        if (c.plantLink) {
            logDir = dir.path();
            // log-0 is a link to victim. The logger must report an error rather than write through
            // the link, so victim keeps "untouched".
            ASSERT_EQ(::symlink(victim.c_str(), dir.file("log-0").c_str()), 0);
        }
        Host logHost;
        LocalProcess logged(&logHost, loop);
        logged.setHostLogging(logDir);
        testing::DiagnosticsCapture diagnostics;
        logged.startProcess("/bin/sh", {"-c", "printf text"});
        ASSERT_TRUE(loop.runUntil([&] { return !logHost.exits.empty(); }, Clock::now() + patience));
        EXPECT_EQ(logHost.output, "text");
        // A failed write leaves the counter at 0, while the data still reaches the host.
        EXPECT_EQ(logged.logFileCounter(), 0u);
        ASSERT_FALSE(diagnostics.captured().empty());
        EXPECT_THAT(
            diagnostics.captured()[0],
            ::testing::StartsWith("Got error while logging data dump to " + logDir + "/log-0: "));
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
    }
}

TEST_F(LocalProcessTest, DebugLinesNumberTheWritesAndCountTheReads) {
    // head -c 3 takes the three bytes sent below, and only then is "done" printed.
    shell("stty raw -echo; printf R; head -c 3 >/dev/null; printf done");
    ASSERT_TRUE(waitForOutput("R"));
    process.setDebugIO(true);
    ::testing::internal::CaptureStdout();
    process.send(bytesOf("a"));
    process.send(bytesOf("bc"));
    const bool ended = waitForExit();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    // Each send gets a number, and its bytes are printed in decimal (97 is 'a'). The completion
    // line carries the last send's number and all 3 bytes.
    EXPECT_THAT(printed, HasSubstr("[SEND-0] Queuing data to client: [97] \n"));
    EXPECT_THAT(printed, HasSubstr("[SEND-1] Queuing data to client: [98, 99] \n"));
    EXPECT_THAT(printed, HasSubstr("[SEND-1] completed bytes=3\n"));
    EXPECT_THAT(printed, HasSubstr("[READ] count="));
    // The count of 4 covers "done" alone; the "R" read before setDebugIO(true) is not included.
    EXPECT_EQ(process.totalRead(), 4u); // "done"
}

TEST(PseudoTerminalHelpers, ForkHandsBackANonBlockingMasterThatNoOtherProgramInherits) {
    // The arguments are the program, its full argv including argv[0], an empty environment, no
    // directory and a 12 by 34 window.
    const auto forked = PseudoTerminalHelpers::fork("/bin/sh", {"sh", "-c", "stty size; exit 2"},
                                                    {}, std::nullopt, winsize{12, 34, 0, 0});
    ASSERT_TRUE(forked.has_value());
    EXPECT_NE(::fcntl(forked->masterFd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(forked->masterFd, F_GETFD) & FD_CLOEXEC, 0);
    std::string output;
    char buffer[256];
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        // The master is non-blocking: EAGAIN means nothing is there yet, so the loop sleeps and
        // retries, and any other result ends the reading.
        const ssize_t n = ::read(forked->masterFd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            std::this_thread::sleep_for(1ms);
        } else {
            break; // EIO: the child closed the terminal
        }
    }
    EXPECT_EQ(output, "12 34\r\n");
    int status = 0;
    EXPECT_EQ(::waitpid(forked->pid, &status, 0), forked->pid);
    // The child's exit 2 appears as 2 << 8.
    EXPECT_EQ(status, 2 << 8);
    ::close(forked->masterFd);
}

TEST(PseudoTerminalHelpers, WindowSizeAndByteCountQueriesReportTheirCall) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::write(pipeFds[1], "hello", 5), 5);
    const auto available = PseudoTerminalHelpers::availableBytes(pipeFds[0]);
    EXPECT_EQ(available.status, 0);
    EXPECT_EQ(available.size, 5);
    // An invalid descriptor gives a status of -1.
    EXPECT_EQ(PseudoTerminalHelpers::availableBytes(-1).status, -1);
    EXPECT_EQ(PseudoTerminalHelpers::setWinSize(pipeFds[0], winsize{1, 1, 0, 0}), -1)
        << "not a terminal";
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(ChildReaper, ReapsAdoptedChildrenWhenTheyExit) {
    // The child exits at once. The parent hands its pidfd and pid to the shared reaper and never
    // calls waitpid itself, so only the reaper can clear the child away.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    const int pidfd = ::pidfd_open(pid, 0);
    ASSERT_GE(pidfd, 0);
    ChildReaper::shared().adopt(pidfd, pid);
    const auto deadline = Clock::now() + patience;
    while (!processGone(pid) && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(processGone(pid));
}

} // namespace
} // namespace veldatron
