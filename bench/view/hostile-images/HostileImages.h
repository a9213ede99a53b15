#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One hostile input for bench-hostile-images: a generator that scales the input to a size in
// bytes, and the work that input costs (fed to a terminal, drawn by a view, searched...).
// Each case runs in a child process of its own, so that its peak memory is its own. A case
// whose cost lies in one step past what sets it up (a search over a screen the input filled)
// gives `prepare` instead of `run`: it sets up, untimed, and returns the step that is timed.
struct HostileCase {
    std::string name;
    std::function<std::string(size_t bytes)> makeInput;
    std::function<void(std::string_view input)> run;
    std::function<std::function<void()>(std::string_view input)> prepare = {};
};

// Cases of the terminal core (image store, placements, sixel, file media, the terminal without
// a view) and of the view and renderers (pictures drawn, search over the screen).
std::vector<HostileCase> coreHostileCases();
std::vector<HostileCase> viewHostileCases();
// Output without pictures that once stalled the window: progress reports, bells, REP, default
// colours changed in a loop, links beyond the last link code; and sixel for a host that answers
// no cell size.
std::vector<HostileCase> stallHostileCases();
// Emoji sequences never seen before, drawn by the view after each read.
std::vector<HostileCase> emojiHostileCases();
