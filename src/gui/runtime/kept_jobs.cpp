/*
 * Tracks file jobs from start to the moment their result is left, in a map guarded by one mutex.
 * started adds a running job, page_lost marks running ones as orphaned, and finished either drops
 * the job or stores its answer. take then reports what an account may see, and leave ends a
 * result's life. The owner callback runs with the mutex held, so it must not call back into this
 * object.
 */
#include "gui/runtime/kept_jobs.hpp"

#include <utility>

#include "util/secure_buffer.hpp"

namespace corvalen::gui {

namespace {

// Replies are written status first: a success starts so.
constexpr std::string_view kSuccessHead = R"({"success":true)";

// The longest JSON string a text can be written as.
std::size_t escaped_size(std::size_t size) { return 6 * size + 2; }

}  // namespace

KeptJobs::~KeptJobs() {
    for (auto& [id, job] : jobs_) tavrin::secure_wipe(job.reply);
}

bool KeptJobs::is_job(std::string_view command) { return kind_of(command) != Kept::No; }

Kept KeptJobs::kind_of(std::string_view command) {
    const CommandRow* row = command_row(command);
    return row ? row->kept : Kept::No;
}

void KeptJobs::drop(std::map<std::uint64_t, Job>::iterator it) {
    tavrin::secure_wipe(it->second.reply);
    jobs_.erase(it);
}

bool KeptJobs::visible(const Job& job, std::string_view account, const std::string& signed_in) const {
    // A job started signed out is visible to anyone; otherwise the page's account must match both
    // the job's owner and the account signed in here.
    return job.owner.empty() || (job.owner == account && account == signed_in);
}

std::uint64_t KeptJobs::started(std::string command, std::string file_path) {
    const std::lock_guard lock(mutex_);
    std::string owner = owner_ ? owner_() : std::string();
    const Kept kind = kind_of(command);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        const Job& job = it->second;
        // Taken before drop, which invalidates the iterator to the erased job.
        const auto next = std::next(it);
        if (!job.running && job.owner == owner && kind_of(job.command) == kind) drop(it);
        it = next;
    }
    const std::uint64_t id = next_++;
    jobs_.emplace(id, Job{std::move(command), std::move(file_path), std::move(owner)});
    return id;
}

void KeptJobs::page_lost() {
    const std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_)
        if (job.running) job.orphaned = true;
}

KeptJobs::Finish KeptJobs::finished(std::uint64_t id, bool ok, std::string_view payload) {
    const std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    // An unknown or already answered number goes to the page and nothing is kept.
    if (it == jobs_.end() || !it->second.running) return {true, false};
    Job& job = it->second;
    const bool to_page = !job.orphaned;
    const bool success = ok && payload.starts_with(kSuccessHead);
    // A job already left keeps nothing, whatever its outcome. A failure is kept only if its page
    // is gone, since a page still there gets it directly.
    if (job.left || (!success && to_page)) {
        drop(it);
        return {to_page, false};
    }
    job.running = false;
    job.ok = ok;
    job.reply.assign(payload);  // into an empty string: one allocation, no grown copy
    return {to_page, true};
}

std::string KeptJobs::take(std::string_view account, const KeptJobsWriter& write) {
    const std::lock_guard lock(mutex_);
    const std::string signed_in = owner_ ? owner_() : std::string();
    KeptJobsReply reply;
    std::size_t size = 64;
    const auto names_size = [](const Job& job) {
        return escaped_size(job.command.size()) + escaped_size(job.file_path.size()) + escaped_size(job.owner.size());
    };
    for (const auto& [id, job] : jobs_) {
        if (!visible(job, account, signed_in)) continue;
        if (job.running) {
            if (job.left) continue;
            reply.running.push_back({job.command, job.file_path, job.owner});
            size += names_size(job) + 64;
        } else {
            reply.finished.push_back({job.command, job.file_path, job.owner, job.ok, {job.ok, job.reply}});
            // A JSON reply is counted at its own length, a refusal's plain text at its escaped
            // length.
            size += names_size(job) + (job.ok ? job.reply.size() : escaped_size(job.reply.size())) + 96;
        }
    }
    // The entries are views into jobs_, so this has to run under the lock and before the drops
    // below. If it throws, nothing has been dropped.
    std::string out = write(reply, size);
    // A failure says nothing the next page needs again.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        const auto next = std::next(it);
        const Job& job = it->second;
        // An ok answer without the success head is a reply reporting failure, and goes too.
        // Successes stay until leave.
        if (!job.running && visible(job, account, signed_in) && (!job.ok || !job.reply.starts_with(kSuccessHead)))
            drop(it);
        it = next;
    }
    return out;
}

void KeptJobs::leave(Kept kind, std::string_view account) {
    const std::lock_guard lock(mutex_);
    const std::string signed_in = owner_ ? owner_() : std::string();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        const auto next = std::next(it);
        Job& job = it->second;
        if (kind_of(job.command) == kind && visible(job, account, signed_in)) {
            // A running job must stay in the map for finished to find; the flag makes finished
            // drop it then.
            if (job.running)
                job.left = true;
            else
                drop(it);
        }
        it = next;
    }
}

}  // namespace corvalen::gui
