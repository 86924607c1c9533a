#include "download/pass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "core/tasks.h"
#include "core/text.h"
#include "download/file_job.h"
#include "download/target_state.h"
#include "http/transfer_group.h"

namespace lkl::download {

namespace {

// True when the path has no "." or ".." component and no repeated '/', so
// that its text is already its lexically normal form. Targets made by the
// stages always are, and normalising each of thousands of them would cost a
// new path with all its components.
bool plainly_normal(std::string_view path) {
    if (path.find("//") != std::string_view::npos)
        return false;
    for (std::string_view component : split(path, '/')) {
        if (component == "." || component == "..")
            return false;
    }
    return true;
}

}  // namespace

std::vector<DownloadItem> unique_targets(std::vector<DownloadItem> items) {
    std::unordered_set<std::string> seen;
    seen.reserve(items.size());
    std::vector<DownloadItem> out;
    out.reserve(items.size());
    for (auto& item : items) {
        const std::string& text = item.target.native();
        bool first = plainly_normal(text) ? seen.insert(text).second
                                          : seen.insert(item.target.lexically_normal()).second;
        if (first)
            out.push_back(std::move(item));
    }
    return out;
}

std::vector<DownloadItem> collect_missing_files(const std::vector<DownloadItem>& items, bool verify,
                                                std::size_t max_checks) {
    std::vector<DownloadItem> missing;
    if (!verify) {
        // A metadata read costs microseconds when the disk cache holds it, less
        // than a hand-off to another thread would.
        for (const auto& item : items)
            if (!file_is_current(item, false))
                missing.push_back(item);
        return missing;
    }

    // Digests go to the blocking pool, a window of at most max_checks at a
    // time; results are taken in the order the checks end.
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::pair<std::size_t, bool>> results;
    };
    auto done = std::make_shared<Done>();
    max_checks = std::max<std::size_t>(max_checks, 1);
    std::size_t next = 0;
    std::size_t in_flight = 0;
    auto start = [&](std::size_t index) {
        ++in_flight;
        BlockingPool::global().post([done, &item = items[index], index] {
            bool current = false;
            try {
                current = file_is_current(item, true);
            } catch (...) {
                current = false;
            }
            std::lock_guard lock(done->mutex);
            done->results.emplace_back(index, current);
            done->changed.notify_one();
        });
    };
    while (next < items.size() && in_flight < max_checks)
        start(next++);
    while (in_flight > 0) {
        std::unique_lock lock(done->mutex);
        done->changed.wait(lock, [&] { return !done->results.empty(); });
        auto [index, current] = done->results.front();
        done->results.pop_front();
        lock.unlock();
        --in_flight;
        if (!current)
            missing.push_back(items[index]);
        if (next < items.size())
            start(next++);
    }
    return missing;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the threads of one download pass share.
struct PassState {
    PassState(const std::vector<DownloadItem>& items, const http::ClientConfig& config,
              const PassOptions& options, ByteCallback on_bytes)
        : items(items), config(config), options(options), on_bytes(std::move(on_bytes)) {}

    const std::vector<DownloadItem>& items;
    const http::ClientConfig& config;
    const PassOptions& options;
    ByteCallback on_bytes;

    std::mutex mutex;
    std::size_t next = 0;
    std::optional<Error> first_error;
    std::atomic<bool> stopped{false};
    std::vector<http::TransferGroup*> groups;

    const DownloadItem* take() {
        std::lock_guard lock(mutex);
        if (stopped.load() || next >= items.size())
            return nullptr;
        return &items[next++];
    }

    bool more() {
        std::lock_guard lock(mutex);
        return !stopped.load() && next < items.size();
    }

    void fail(Error error) {
        std::lock_guard lock(mutex);
        if (first_error)
            return;  // the first failure noticed wins
        first_error = std::move(error);
        stopped.store(true);
        for (http::TransferGroup* group : groups)
            group->wake();
    }
};

struct Slot {
    enum class State { hashing, transferring, pausing, finished };

    explicit Slot(const DownloadItem& item, const ByteCallback& on_bytes) : job(item, on_bytes) {}

    FileJob job;
    State state = State::pausing;
    std::unique_ptr<http::Transfer> transfer;
    std::future<void> hashing;
    // Set by the pool job before it wakes the loop: the future itself becomes
    // ready only after the job has returned, which may be after the loop woke.
    std::atomic<bool> hashed{false};
    SteadyClock::time_point resume_at{};
};

// One thread's share of the pass: its own transfer group (curl handles belong
// to one thread at a time) and its own slots.
class Worker {
  public:
    Worker(PassState& pass, http::TransferGroup& group, std::size_t slots)
        : pass_(pass), group_(group), quota_(slots) {}

    void run() {
        try {
            loop();
        } catch (const std::exception& failure) {
            pass_.fail(new_error(ErrorCode::internal, failure.what()));
        } catch (...) {
            pass_.fail(new_error(ErrorCode::internal, "download pass failed"));
        }
        tear_down();
    }

  private:
    void loop() {
        while (!pass_.stopped.load()) {
            fill();
            if (pass_.stopped.load() || slots_.empty())
                return;

            auto ended = group_.turn(next_resume());
            if (!ended.ok())
                throw std::runtime_error("transfer group failed: " + ended.error().detail);
            for (http::Transfer* transfer : *ended) {
                if (pass_.stopped.load())
                    break;
                for (auto& slot : slots_) {
                    if (slot->transfer.get() == transfer) {
                        end_transfer(*slot);
                        break;
                    }
                }
            }

            auto now = SteadyClock::now();
            for (auto& slot : slots_) {
                if (pass_.stopped.load())
                    break;
                if (slot->state == Slot::State::hashing && slot->hashed.load()) {
                    slot->hashing.get();
                    start_request(*slot);
                } else if (slot->state == Slot::State::pausing && now >= slot->resume_at) {
                    begin_attempt(*slot);
                }
            }
            std::erase_if(slots_,
                          [](const auto& slot) { return slot->state == Slot::State::finished; });
            if (slots_.empty() && !pass_.more())
                return;
        }
    }

    // Starts items until the slots are full or the list is used up.
    void fill() {
        while (slots_.size() < quota_) {
            const DownloadItem* item = pass_.take();
            if (!item)
                return;
            auto slot = std::make_unique<Slot>(*item, pass_.on_bytes);
            auto prepared = slot->job.prepare();
            if (!prepared.ok()) {
                pass_.fail(prepared.release_error());
                return;
            }
            Slot& added = *slot;
            slots_.push_back(std::move(slot));
            begin_attempt(added);
        }
    }

    // The earliest end of a pause between attempts.
    std::optional<SteadyClock::time_point> next_resume() const {
        std::optional<SteadyClock::time_point> earliest;
        for (const auto& slot : slots_)
            if (slot->state == Slot::State::pausing && (!earliest || slot->resume_at < *earliest))
                earliest = slot->resume_at;
        return earliest;
    }

    void begin_attempt(Slot& slot) {
        slot.job.begin_attempt();
        if (!slot.job.wants_prefix_hash()) {
            start_request(slot);
            return;
        }
        // Reading back a long part file would hold up every other transfer of
        // this thread, so it is hashed on the pool; the pool wakes the loop,
        // also when the hashing throws (the future then holds the exception).
        slot.state = Slot::State::hashing;
        http::TransferGroup* group = &group_;
        Slot* owner = &slot;
        owner->hashed.store(false);
        slot.hashing = BlockingPool::global().submit([owner, group] {
            struct Wake {
                Slot* owner;
                http::TransferGroup* group;
                ~Wake() {
                    owner->hashed.store(true);
                    group->wake();
                }
            } wake{owner, group};
            owner->job.hash_prefix();
        });
    }

    void start_request(Slot& slot) {
        auto transfer = slot.job.make_transfer(pass_.config, pass_.options.download);
        if (!transfer.ok()) {
            attempt_failed(slot);
            return;
        }
        slot.transfer = transfer.release_value();
        if (auto added = group_.add(*slot.transfer); !added.ok()) {
            slot.transfer.reset();
            slot.job.fail(http::error_from_http(added.error()));
            attempt_failed(slot);
            return;
        }
        slot.state = Slot::State::transferring;
    }

    void end_transfer(Slot& slot) {
        auto result = slot.transfer->finish();
        slot.transfer.reset();
        switch (slot.job.finish(result)) {
            case FileJob::Outcome::succeeded: {
                auto committed = slot.job.commit();
                if (!committed.ok())
                    pass_.fail(committed.release_error());
                slot.state = Slot::State::finished;
                return;
            }
            case FileJob::Outcome::restart:
                start_request(slot);
                return;
            case FileJob::Outcome::failed:
                attempt_failed(slot);
                return;
        }
    }

    void attempt_failed(Slot& slot) {
        int attempt = slot.job.attempt();
        if (attempt >= kAttempts) {
            pass_.fail(slot.job.error());
            slot.state = Slot::State::finished;
            return;
        }
        slot.state = Slot::State::pausing;
        slot.resume_at = SteadyClock::now() + pass_.options.download.retry_pauses[attempt - 1];
    }

    // Cancels what is still running and waits for every job this thread gave
    // the pool, so nothing touches a part file once the pass has returned.
    void tear_down() {
        for (auto& slot : slots_) {
            if (slot->state == Slot::State::transferring && slot->transfer) {
                slot->transfer.reset();  // leaves the group where it stands
                slot->job.abandon();
            } else if (slot->state == Slot::State::hashing && slot->hashing.valid()) {
                slot->hashing.wait();
            }
        }
        slots_.clear();
    }

    PassState& pass_;
    http::TransferGroup& group_;
    std::size_t quota_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

std::size_t pick_threads(const PassOptions& options, std::size_t items) {
    std::size_t threads = options.threads;
    if (threads == 0) {
        std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        threads = std::clamp<std::size_t>(cores / 2, 1, 4);
    }
    threads = std::min(threads, std::max<std::size_t>(options.max_transfers, 1));
    return std::max<std::size_t>(std::min(threads, items), 1);
}

}  // namespace

Result<void> buffered_download_stream(const std::vector<DownloadItem>& items, http::Client& client,
                                      ProgressTracker& tracker, const PassOptions& options) {
    if (items.empty())
        return {};
    PassState pass(items, client.config(), options,
                   [&tracker](std::uint64_t bytes) { tracker.add(bytes); });

    std::size_t threads = pick_threads(options, items.size());
    std::size_t slots = std::max<std::size_t>(options.max_transfers, 1);
    std::vector<std::unique_ptr<http::TransferGroup>> groups;
    for (std::size_t i = 0; i < threads; ++i) {
        auto group = http::TransferGroup::create();
        if (!group.ok()) {
            if (groups.empty())
                return http::error_from_http(group.error());
            break;
        }
        pass.groups.push_back(group->get());
        groups.push_back(group.release_value());
    }
    threads = groups.size();

    std::vector<std::unique_ptr<Worker>> workers;
    for (std::size_t i = 0; i < threads; ++i) {
        std::size_t share = slots / threads + (i < slots % threads ? 1 : 0);
        workers.push_back(std::make_unique<Worker>(pass, *groups[i], share));
    }
    // A helper that cannot be started fails the pass; the helpers already
    // running see that, end their transfers, and are joined before it returns.
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (std::size_t i = 1; i < threads; ++i)
            helpers.emplace_back([&worker = *workers[i]] { worker.run(); });
    } catch (const std::exception& failure) {
        pass.fail(new_error(ErrorCode::internal,
                            std::string("cannot start a download thread: ") + failure.what()));
    }
    workers[0]->run();
    for (auto& helper : helpers)
        helper.join();

    if (pass.first_error)
        return *pass.first_error;
    return {};
}

Result<void> download_all(std::vector<DownloadItem> items, http::Client& client, Stage stage,
                          const ProgressCallback& progress, bool verify,
                          const PassOptions& options) {
    if (verify)
        progress(Progress{Stage::verify, 0, 0, {}});
    items = unique_targets(std::move(items));
    auto missing = collect_missing_files(items, verify, options.max_checks);
    if (missing.empty())
        return {};
    if (options.before_download)
        LKL_TRY(options.before_download(missing));

    std::uint64_t total = 0;
    for (const auto& item : missing)
        total += item.size.value_or(0);
    ProgressTracker tracker(progress, stage, total,
                            options.clock ? *options.clock : system_clock());
    LKL_TRY(buffered_download_stream(missing, client, tracker, options));
    tracker.finish();
    return {};
}

}  // namespace lkl::download
