#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace corvalen::gui {

// How often the window reloads a page whose web process ended unexpectedly.
// A page that keeps ending (a crash loop, a memory limit it always meets) is
// not reloaded for ever: after kMaxReloads reloads within kSpan the window
// stops and says so.
class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxReloads = 3;
    static constexpr Clock::duration kSpan = std::chrono::minutes(10);

    enum class Decision {
        Reload,      // reload; more may follow
        LastReload,  // reload, and say it is the last one
        GiveUp,      // reload no more
    };

    Decision on_page_ended(Clock::time_point now) {
        while (!reloads_.empty() && now - reloads_.front() >= kSpan) reloads_.pop_front();
        if (reloads_.size() >= kMaxReloads) return Decision::GiveUp;
        reloads_.push_back(now);
        return reloads_.size() == kMaxReloads ? Decision::LastReload : Decision::Reload;
    }

private:
    std::deque<Clock::time_point> reloads_;
};

}  // namespace corvalen::gui
