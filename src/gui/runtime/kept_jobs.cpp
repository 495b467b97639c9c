#include "gui/runtime/kept_jobs.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/json_writer.hpp"
#include "util/secure_buffer.hpp"

namespace corvalen::gui {

namespace {

constexpr std::array<std::string_view, 4> kJobCommands = {
    "encrypt_file", "decrypt_file", "decrypt_file_with_certificate", "decrypt_file_with_any_certificate"};

// The three names of a job, as the head of its object: {"command":..,"filePath":..,"owner":..
void write_job_head(std::string& out, const std::string& command, const std::string& file_path,
                    const std::string& owner) {
    out += "{\"command\":";
    tavrin::append_json_string(out, command);
    out += ",\"filePath\":";
    tavrin::append_json_string(out, file_path);
    out += ",\"owner\":";
    tavrin::append_json_string(out, owner);
}

}  // namespace

KeptJobs::~KeptJobs() {
    for (auto& kept : finished_) tavrin::secure_wipe(kept);
}

bool KeptJobs::is_job(std::string_view command) {
    return std::ranges::find(kJobCommands, command) != kJobCommands.end();
}

std::uint64_t KeptJobs::started(std::string command, std::string file_path) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    jobs_.emplace(id, Job{std::move(command), std::move(file_path), owner_ ? owner_() : std::string(), false});
    return id;
}

void KeptJobs::page_lost() {
    const std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_) job.orphaned = true;
}

bool KeptJobs::finished(std::uint64_t id, bool ok, std::string_view payload) {
    const std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    Job job = std::move(it->second);
    jobs_.erase(it);
    if (!job.orphaned) return false;
    // Sized once for the longest escaping (six bytes a byte), so that no grown
    // copy of the reply is left unwiped.
    std::string kept;
    kept.reserve((ok ? payload.size() : payload.size() * 6) +
                 6 * (job.command.size() + job.file_path.size() + job.owner.size()) + 96);
    write_job_head(kept, job.command, job.file_path, job.owner);
    kept += ok ? ",\"ok\":true,\"reply\":" : ",\"ok\":false,\"reply\":";
    if (ok) {
        kept += payload;
    } else {
        tavrin::append_json_string(kept, payload);
    }
    kept += '}';
    finished_.push_back(std::move(kept));
    return true;
}

std::string KeptJobs::take() {
    const std::lock_guard lock(mutex_);
    std::size_t size = 64;
    for (const auto& kept : finished_) size += kept.size() + 1;
    for (const auto& [id, job] : jobs_) size += 6 * (job.command.size() + job.file_path.size() + job.owner.size()) + 64;
    std::string out;
    out.reserve(size);
    out += "{\"running\":[";
    bool first = true;
    for (const auto& [id, job] : jobs_) {
        if (!job.orphaned) continue;
        if (!first) out += ',';
        first = false;
        write_job_head(out, job.command, job.file_path, job.owner);
        out += '}';
    }
    out += "],\"finished\":[";
    first = true;
    for (auto& kept : finished_) {
        if (!first) out += ',';
        first = false;
        out += kept;
        tavrin::secure_wipe(kept);
    }
    finished_.clear();
    out += "]}";
    return out;
}

}  // namespace corvalen::gui
