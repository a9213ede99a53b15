#pragma once

// What the GPU benchmarks share to measure a renderer in a process of its own, so that its peak
// memory is its own: the figures the child computes come back through a pipe, its peak memory
// from wait4.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <type_traits>
#include <vector>

namespace bench_screens {

// The mean of values[from, to), 0 for none.
inline double mean(const std::vector<double>& values, size_t from, size_t to) {
    to = std::min(to, values.size());
    if (from >= to) {
        return 0;
    }
    const auto begin = values.begin();
    return std::accumulate(begin + std::ptrdiff_t(from), begin + std::ptrdiff_t(to), 0.0) /
           double(to - from);
}

template <typename Figures> struct ChildRun {
    Figures figures;
    double peakMb = 0;
};

// Runs `work` in a forked child and returns the figures it computed with the child's peak memory;
// none when the child could not be started or did not finish.
template <typename Figures, typename Work> std::optional<ChildRun<Figures>> runInChild(Work work) {
    static_assert(std::is_trivially_copyable_v<Figures>);
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        return std::nullopt;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        const Figures figures = work();
        const ssize_t written = write(fds[1], &figures, sizeof figures);
        _exit(written == ssize_t(sizeof figures) ? 0 : 1);
    }
    close(fds[1]);
    Figures figures{};
    const bool read = ::read(fds[0], &figures, sizeof figures) == ssize_t(sizeof figures);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return ChildRun<Figures>{figures, double(usage.ru_maxrss) / 1024};
}

} // namespace bench_screens
