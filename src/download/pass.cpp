#include "download/pass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "core/tasks.h"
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
    for (std::size_t at = path.find('.'); at != std::string_view::npos;
         at = path.find('.', at + 1)) {
        bool starts = at == 0 || path[at - 1] == '/';
        std::size_t end = at + 1 < path.size() && path[at + 1] == '.' ? at + 2 : at + 1;
        if (starts && (end == path.size() || path[end] == '/'))
            return false;
    }
    return true;
}

// Keeps the items whose flag is set, in their order, moving them in place.
void keep_listed(std::vector<DownloadItem>& items, const std::vector<char>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (keep[i]) {
            if (kept != i)
                items[kept] = std::move(items[i]);
            ++kept;
        }
    }
    items.resize(kept);
}

// Runs work(index) for every index below `count` on at most `workers`
// jobs of the blocking pool, each taking the next index as it is free, and
// returns once all are done. A job per file would cost a hand-off and a wake
// of the caller per file, more than a metadata read or a small digest.
template <class Work>
void on_workers(std::size_t count, std::size_t workers, Work&& work) {
    if (count == 0)
        return;
    workers = std::clamp<std::size_t>(workers, 1, count);
    std::atomic<std::size_t> next{0};
    std::latch finished(static_cast<std::ptrdiff_t>(workers));
    auto job = [&] {
        struct CountDown {
            std::latch& latch;
            ~CountDown() { latch.count_down(); }
        } count_down{finished};
        for (std::size_t index = next++; index < count; index = next++)
            work(index);
    };
    std::size_t posted = 0;
    try {
        for (; posted < workers; ++posted)
            BlockingPool::global().post(job);
    } catch (...) {
        // The jobs already posted share the work; the caller takes a part.
    }
    if (posted < workers) {
        finished.count_down(static_cast<std::ptrdiff_t>(workers - posted - 1));
        job();
    }
    finished.wait();
}

}  // namespace

std::vector<DownloadItem> unique_targets(std::vector<DownloadItem> items) {
    // Views of the targets as they stand, so nothing is copied; the items
    // move only once every repeat is known.
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    std::deque<std::string> normal_forms;
    std::vector<char> keep(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string_view text = items[i].target;
        if (!plainly_normal(text))
            text = normal_forms.emplace_back(
                std::filesystem::path(items[i].target).lexically_normal().native());
        keep[i] = seen.insert(text).second ? 1 : 0;
    }
    keep_listed(items, keep);
    return items;
}

std::vector<char> collect_missing_files(const std::vector<DownloadItem>& items, bool verify,
                                        std::size_t max_checks) {
    std::vector<char> missing(items.size(), 0);
    std::size_t workers = std::min(std::max<std::size_t>(max_checks, 1),
                                   std::max<std::size_t>(BlockingPool::global().size(), 1));
    on_workers(items.size(), workers, [&](std::size_t index) {
        bool current = false;
        try {
            current = check_target(items[index], verify);
        } catch (...) {
            current = false;
        }
        missing[index] = current ? 0 : 1;
    });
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
    // hashing: the part file's first bytes, before the request; digesting:
    // the rest of a large file, hashed beside its transfer, after it.
    enum class State { hashing, transferring, digesting, pausing, finished };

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
                } else if (slot->state == Slot::State::digesting && slot->job.hashed()) {
                    settle(*slot, slot->job.finish_hashing());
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
            slot->job.wake_when_hashed([group = &group_] { group->wake(); });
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
        settle(slot, slot.job.finish(result));
    }

    void settle(Slot& slot, FileJob::Outcome outcome) {
        switch (outcome) {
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
            case FileJob::Outcome::hashing:
                // The digest's thread wakes the group when it is done.
                slot.state = Slot::State::digesting;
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
    // the pool, so nothing touches a part file once the pass has returned (a
    // digest beside a transfer stops with its job).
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
    if (!options.targets_unique)
        items = unique_targets(std::move(items));
    // What is current is dropped in place: the items are never copied, and
    // the missing ones keep their list order.
    keep_listed(items, collect_missing_files(items, verify, options.max_checks));
    if (items.empty())
        return {};
    if (options.before_download)
        LKL_TRY(options.before_download(items));

    std::uint64_t total = 0;
    for (const auto& item : items)
        total += item.size.value_or(0);
    ProgressTracker tracker(progress, stage, total,
                            options.clock ? *options.clock : system_clock());
    LKL_TRY(buffered_download_stream(items, client, tracker, options));
    tracker.finish();
    return {};
}

}  // namespace lkl::download
