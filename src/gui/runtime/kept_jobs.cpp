#include "gui/runtime/kept_jobs.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/secure_buffer.hpp"

namespace corvalen::gui {

namespace {

constexpr std::array<std::string_view, 4> kJobCommands = {
    "encrypt_file", "decrypt_file", "decrypt_file_with_certificate", "decrypt_file_with_any_certificate"};

}  // namespace

KeptJobs::~KeptJobs() {
    for (auto& kept : finished_) tavrin::secure_wipe_json(kept);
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

bool KeptJobs::finished(std::uint64_t id, bool ok, const nlohmann::ordered_json& payload) {
    const std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    Job job = std::move(it->second);
    jobs_.erase(it);
    if (!job.orphaned) return false;
    finished_.push_back(nlohmann::ordered_json{
        {"command", job.command}, {"filePath", job.file_path}, {"owner", job.owner}, {"ok", ok}, {"reply", payload}});
    return true;
}

nlohmann::ordered_json KeptJobs::take() {
    const std::lock_guard lock(mutex_);
    auto running = nlohmann::ordered_json::array();
    for (const auto& [id, job] : jobs_)
        if (job.orphaned)
            running.push_back({{"command", job.command}, {"filePath", job.file_path}, {"owner", job.owner}});
    auto finished = nlohmann::ordered_json::array();
    for (auto& kept : finished_) finished.push_back(std::move(kept));
    finished_.clear();
    return {{"running", std::move(running)}, {"finished", std::move(finished)}};
}

}  // namespace corvalen::gui
