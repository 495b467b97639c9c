#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::gui {

// The page's file jobs (encryptions, decryptions) run here, in the native
// process, and outlive the web process that asked for them. When that process
// ends while a job runs, the job's answer has no page to go to: it is kept
// here until the reloaded page takes it, so a generated password is never lost
// with a page.
class KeptJobs {
public:
    // `owner` names the account signed in now ("" for none).
    explicit KeptJobs(std::function<std::string()> owner = {}) : owner_(std::move(owner)) {}
    KeptJobs(const KeptJobs&) = delete;
    KeptJobs& operator=(const KeptJobs&) = delete;
    ~KeptJobs();  // answers never taken are wiped

    // Whether the answer of `command` is a job's result worth keeping.
    static bool is_job(std::string_view command);

    // A job asked for by the current page; gives the number its answer comes back under.
    std::uint64_t started(std::string command, std::string file_path);
    // The page is gone: every job running now belongs to no page.
    void page_lost();
    // A job's answer, as the responder delivers it: the reply's JSON text
    // when ok, the refusal's text otherwise. Gives true when it is kept,
    // because its page is gone; otherwise the page that asked takes it as usual.
    bool finished(std::uint64_t job, bool ok, std::string_view payload);

    // For a new page, as JSON text: {"running": [{command, filePath, owner}],
    // "finished": [{command, filePath, owner, ok, reply}]}, where owner is the
    // account signed in when the job started and reply the job's reply, or
    // its refusal's text. The finished ones are handed over once and then
    // forgotten.
    std::string take();

private:
    struct Job {
        std::string command;
        std::string file_path;
        std::string owner;
        bool orphaned = false;
    };
    std::function<std::string()> owner_;
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Job> jobs_;
    std::vector<std::string> finished_;  // each a whole JSON object, wiped when dropped
};

}  // namespace corvalen::gui
