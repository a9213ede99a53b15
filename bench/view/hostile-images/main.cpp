// bench-hostile-images: time and peak memory of inputs crafted to make pictures, placements and
// search cost far more than their size, against plain text of the same size.
//
//   QT_QPA_PLATFORM=offscreen bench-hostile-images [MB] [CASE...]
//
// Each case's input is generated at MB megabytes (default 1) and run once in a child process of
// its own; the figures are the input's MB/s, its time per MB as a multiple of plain text's (fed
// to a terminal at 25 MB, whatever MB is), and the child's peak resident memory (which includes
// the input itself).

#include "HostileImages.h"

#include "Terminal.h"

#include <QApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class DiscardingHost final : public veldatron::TerminalDelegate {
public:
    void send(veldatron::Terminal&, std::span<const uint8_t>) override {}
};

HostileCase plainText() {
    return {"plain-text",
            [](size_t bytes) {
                const std::string line = "2026-12-12 19:59:07 info  request served in 3 ms\r\n";
                std::string text;
                text.reserve(bytes + line.size());
                while (text.size() < bytes) {
                    text += line;
                }
                return text;
            },
            [](std::string_view input) {
                DiscardingHost host;
                veldatron::TerminalOptions options;
                options.cols = 80;
                options.rows = 24;
                veldatron::Terminal terminal(&host, options);
                terminal.feed(input);
            }};
}

struct Figures {
    bool ok = false;
    double seconds = 0;
    double peakMB = 0;
};

// Runs one case in a child; the child writes its time through a pipe, the parent reads the
// child's peak memory from wait4.
Figures measure(const HostileCase& c, size_t bytes, int argc, char** argv) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        return {};
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        QApplication app(argc, argv);
        const std::string input = c.makeInput(bytes);
        const std::function<void()> step = c.prepare ? c.prepare(input) : nullptr;
        const auto start = Clock::now();
        if (step) {
            step();
        } else {
            c.run(input);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const ssize_t written = write(fds[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds ? 0 : 1);
    }
    close(fds[1]);
    Figures figures;
    const bool read = ::read(fds[0], &figures.seconds, sizeof figures.seconds) ==
                      ssize_t(sizeof figures.seconds);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    figures.ok = read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    figures.peakMB = double(usage.ru_maxrss) / 1024;
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const double megabytes = argc > 1 ? std::max(0.001, std::atof(argv[1])) : 1.0;
    const auto bytes = size_t(megabytes * 1e6);
    std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);

    std::vector<HostileCase> cases;
    for (auto& c : coreHostileCases()) {
        cases.push_back(std::move(c));
    }
    for (auto& c : viewHostileCases()) {
        cases.push_back(std::move(c));
    }
    for (auto& c : stallHostileCases()) {
        cases.push_back(std::move(c));
    }
    for (auto& c : emojiHostileCases()) {
        cases.push_back(std::move(c));
    }

    // The reference: 25 MB of plain text, best of three. A small input is no reference: its time
    // is mostly the first touches of a new process's memory.
    constexpr double referenceMB = 25;
    double plainSecondsPerMB = 0;
    double plainPeakMB = 0;
    for (int run = 0; run < 3; ++run) {
        const Figures f = measure(plainText(), size_t(referenceMB * 1e6), argc, argv);
        if (f.ok && (plainSecondsPerMB == 0 || f.seconds / referenceMB < plainSecondsPerMB)) {
            plainSecondsPerMB = f.seconds / referenceMB;
            plainPeakMB = f.peakMB;
        }
    }
    std::printf("%-28s %12s %14s %10s\n", "case", "MB/s", "x plain time", "peak MB");
    std::printf("%-28s %12.2f %14.1f %10.0f\n", "plain-text (25 MB)",
                plainSecondsPerMB > 0 ? 1 / plainSecondsPerMB : 0, 1.0, plainPeakMB);
    for (const auto& c : cases) {
        if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) {
            continue;
        }
        const Figures f = measure(c, bytes, argc, argv);
        if (!f.ok) {
            std::printf("%-28s failed (peak %.0f MB)\n", c.name.c_str(), f.peakMB);
            continue;
        }
        const double secondsPerMB = f.seconds / megabytes;
        std::printf("%-28s %12.2f %14.1f %10.0f\n", c.name.c_str(),
                    secondsPerMB > 0 ? 1 / secondsPerMB : 0,
                    plainSecondsPerMB > 0 ? secondsPerMB / plainSecondsPerMB : 0, f.peakMB);
        std::fflush(stdout);
    }
    return 0;
}
