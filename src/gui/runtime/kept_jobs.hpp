#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gui/runtime/command_rows.hpp"

namespace corvalen::gui {

// What a page is given of the kept jobs: views into them, valid while they
// are written.
struct KeptJobEntry {
    std::string_view command;
    std::string_view filePath;
    std::string_view owner;
};
// A kept answer: the reply's JSON text when `json`, a refusal's text otherwise.
struct KeptAnswer {
    bool json = false;
    std::string_view text;
};
struct KeptResultEntry {
    std::string_view command;
    std::string_view filePath;
    std::string_view owner;
    bool ok = false;
    KeptAnswer reply;
};
struct KeptJobsReply {
    std::vector<KeptJobEntry> running;
    std::vector<KeptResultEntry> finished;
};
// Writes the reply as JSON text into a string it reserves `size_bound` bytes
// for first, so that no grown copy of a kept password is left unwiped.
using KeptJobsWriter = std::function<std::string(const KeptJobsReply& reply, std::size_t size_bound)>;

// The page's file jobs (encryptions, decryptions) run here, in the native
// process, and outlive the web process that asked for them and the session
// they started in. A finished job's result (its written file, a generated
// password above all) is kept here, in one wiped copy, until the user leaves
// its screen: a crash of the page, a password change or an ended session
// never lose it, and only the account that started the job is given it.
class KeptJobs {
public:
    // `owner` names the account signed in now ("" for none).
    explicit KeptJobs(std::function<std::string()> owner = {}) : owner_(std::move(owner)) {}
    KeptJobs(const KeptJobs&) = delete;
    KeptJobs& operator=(const KeptJobs&) = delete;
    ~KeptJobs();  // results never left are wiped

    // Whether `command` is a file job, and the screen it belongs to (the
    // command's row in kCommandRows; Kept::No for any other command).
    static bool is_job(std::string_view command);
    static Kept kind_of(std::string_view command);

    // A job asked for by the current page; gives the number its answer comes
    // back under. The account's earlier result of the same kind is gone: the
    // page starts a job only once the screen's last result was left.
    std::uint64_t started(std::string command, std::string file_path);
    // The page is gone: every job running now belongs to no page.
    void page_lost();

    struct Finish {
        bool to_page;  // the page that asked is still there to take the answer
        bool tell;     // something was kept: the page is told to take it
    };
    // A job's answer, as the responder delivers it: the reply's JSON text
    // when ok, the refusal's text otherwise. A success is kept until left; a
    // failure only when its page is gone, until it is taken once.
    Finish finished(std::uint64_t job, bool ok, std::string_view payload);

    // For the page signed in as `account` ("" for none), as `write` gives it:
    // the running jobs and the finished ones it may see (those started signed
    // out, and those of `account` while it is the one signed in here). A
    // failure is handed over once.
    std::string take(std::string_view account, const KeptJobsWriter& write);

    // The user left the result of the `screen` (see kind_of): it is wiped,
    // and a job of that screen still running keeps no result.
    void leave(Kept screen, std::string_view account);

private:
    struct Job {
        std::string command;
        std::string file_path;
        std::string owner;
        bool orphaned = false;
        bool running = true;
        bool left = false;
        bool ok = false;
        std::string reply;  // the reply's JSON text, or the refusal's text; wiped when dropped
    };
    bool visible(const Job& job, std::string_view account, const std::string& signed_in) const;
    void drop(std::map<std::uint64_t, Job>::iterator it);

    std::function<std::string()> owner_;
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Job> jobs_;
};

}  // namespace corvalen::gui
