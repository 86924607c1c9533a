#include "download/pass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "core/fence.h"
#include "core/tasks.h"
#include "download/file_job.h"
#include "download/free_space.h"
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

// Keeps the values whose flag is set, in their order, moving them in place.
template <class T>
void keep_listed(std::vector<T>& values, const std::vector<char>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (keep[i]) {
            if (kept != i)
                values[kept] = std::move(values[i]);
            ++kept;
        }
    }
    values.resize(kept);
}

// Per item, whether it is the first of its target.
std::vector<char> first_of_each_target(const std::vector<DownloadItem>& items) {
    // Views of the targets as they stand, so nothing is copied.
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    std::deque<std::string> normal_forms;
    std::vector<char> first(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string_view text = items[i].target;
        if (!plainly_normal(text))
            text = normal_forms.emplace_back(
                std::filesystem::path(items[i].target).lexically_normal().native());
        first[i] = seen.insert(text).second ? 1 : 0;
    }
    return first;
}

// Runs work(index) for every index below `count` on at most `workers`
// jobs of the blocking pool, each taking the next index as it is free, and
// returns once all are done; each job makes its own `work` with make_work(),
// for what it keeps from one index to the next. A job per file would cost a
// hand-off and a wake of the caller per file, more than a metadata read or a
// small digest.
template <class MakeWork>
void on_workers(std::size_t count, std::size_t workers, MakeWork&& make_work) {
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
        auto work = make_work();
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
    // The items move only once every repeat is known.
    keep_listed(items, first_of_each_target(items));
    return items;
}

std::vector<char> collect_missing_files(const std::vector<DownloadItem>& items, bool verify,
                                        std::size_t max_checks) {
    std::vector<char> missing(items.size(), 0);
    std::size_t workers = std::min(std::max<std::size_t>(max_checks, 1),
                                   std::max<std::size_t>(BlockingPool::global().size(), 1));
    on_workers(items.size(), workers, [&] {
        return [&, checker = TargetChecker()](std::size_t index) mutable {
            // A check that cannot tell counts as missing: the file is fetched.
            auto current = catching([&] { return checker.current(items[index], verify); });
            missing[index] = current.ok() && *current ? 0 : 1;
        };
    });
    return missing;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// A file this large is hashed on a thread of its own beside its transfer.
bool hashed_apart(const DownloadItem& item, const PassOptions& options) {
    return item.size && *item.size >= options.download.hash_apart_from;
}

// What the threads of one download pass share. The files hashed apart
// (large ones, hashed on a thread of their own beside their transfer) start
// first, each going to a thread with the fewest of them in flight: their
// digests are the pass's long pole, and two of them on one thread share what
// that thread can receive and store. The other files follow in list order.
struct PassState {
    // Per thread that drives transfers: its slots, what it has in flight,
    // and whether it still takes items.
    struct Share {
        std::size_t slots = 0;
        std::size_t in_flight = 0;
        std::size_t large = 0;
        bool present = true;
    };

    PassState(const std::vector<DownloadItem>& items, const http::ClientConfig& config,
              const PassOptions& options, ByteCallback on_bytes,
              const std::vector<std::size_t>& slots)
        : items(items), config(config), options(options), on_bytes(std::move(on_bytes)) {
        for (std::size_t count : slots)
            shares.push_back(Share{.slots = count});
        for (std::size_t i = 0; i < items.size(); ++i)
            if (hashed_apart(items[i], options))
                large.push_back(i);
    }

    const std::vector<DownloadItem>& items;
    const http::ClientConfig& config;
    const PassOptions& options;
    ByteCallback on_bytes;

    std::mutex mutex;
    // The large items by index, in list order, and the next to start.
    std::vector<std::size_t> large;
    std::size_t next_large = 0;
    // The next item in list order, large ones passed over.
    std::size_t next = 0;
    std::vector<Share> shares;
    std::optional<Error> first_error;
    std::atomic<bool> stopped{false};
    std::vector<http::TransferGroup*> groups;

    struct Taken {
        std::size_t index;
        bool large;
    };

    // The next item for the thread `worker`, which has a free slot: a large
    // one when no thread that could take one now has fewer of them in
    // flight; else the next of the others. A large one left for another
    // thread wakes that one, and is taken by whoever has fewest once the
    // others are gone, so every slot stays busy while items are left.
    std::optional<Taken> take(std::size_t worker) {
        std::lock_guard lock(mutex);
        if (stopped.load())
            return std::nullopt;
        bool small_left = skip_large();
        if (next_large < large.size()) {
            std::size_t fewest = worker;
            for (std::size_t other = 0; other < shares.size(); ++other) {
                const Share& share = shares[other];
                if (share.present && share.in_flight < share.slots &&
                    share.large < shares[fewest].large)
                    fewest = other;
            }
            if (shares[fewest].large == shares[worker].large)
                return started(worker, large[next_large++], true);
            if (!small_left)
                groups[fewest]->wake();
        }
        if (small_left)
            return started(worker, next++, false);
        return std::nullopt;
    }

    // A transfer of `worker`'s has ended.
    void ended(std::size_t worker, bool was_large) {
        std::lock_guard lock(mutex);
        --shares[worker].in_flight;
        if (was_large)
            --shares[worker].large;
    }

    // `worker` takes nothing more.
    void leave(std::size_t worker) {
        std::lock_guard lock(mutex);
        shares[worker].present = false;
    }

    bool more() {
        std::lock_guard lock(mutex);
        return !stopped.load() && (next_large < large.size() || skip_large());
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

  private:
    // Moves `next` past large items; whether an item is left there. The
    // mutex is held.
    bool skip_large() {
        while (next < items.size() && hashed_apart(items[next], options))
            ++next;
        return next < items.size();
    }

    // The mutex is held.
    Taken started(std::size_t worker, std::size_t index, bool is_large) {
        ++shares[worker].in_flight;
        if (is_large)
            ++shares[worker].large;
        return Taken{index, is_large};
    }
};

struct Slot {
    // hashing: the part file's first bytes, before the request; digesting:
    // the rest of a large file, hashed beside its transfer, after it.
    enum class State { hashing, transferring, digesting, pausing, finished };

    Slot(const std::vector<DownloadItem>& items, PassState::Taken taken, const PassOptions& options,
         const ByteCallback& on_bytes)
        : large(taken.large), item(completed(items, taken.index, options)), job(item, on_bytes) {}

    static DownloadItem completed(const std::vector<DownloadItem>& items, std::size_t index,
                                  const PassOptions& options) {
        DownloadItem item = items[index];
        if (options.before_transfer)
            options.before_transfer(item, index);
        return item;
    }

    // Counted among its thread's large items in flight.
    bool large;
    // The item as this transfer has it, for as long as it runs.
    DownloadItem item;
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
    Worker(PassState& pass, std::size_t id, http::TransferGroup& group, std::size_t slots)
        : pass_(pass), id_(id), group_(group), quota_(slots) {}

    void run() {
        if (auto looped = catching([this] { loop(); }); !looped.ok())
            pass_.fail(looped.release_error());
        pass_.leave(id_);
        tear_down();
    }

  private:
    void loop() {
        while (!pass_.stopped.load()) {
            fill();
            if (pass_.stopped.load() || slots_.empty())
                return;

            auto ended = group_.turn(next_resume());
            if (!ended.ok()) {
                pass_.fail(new_error(ErrorCode::internal,
                                     "transfer group failed: " + ended.error().detail));
                return;
            }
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
            std::erase_if(slots_, [this](const auto& slot) {
                if (slot->state != Slot::State::finished)
                    return false;
                pass_.ended(id_, slot->large);
                return true;
            });
            if (slots_.empty() && !pass_.more())
                return;
        }
    }

    // Starts items until the slots are full or nothing is left for this thread.
    void fill() {
        while (slots_.size() < quota_) {
            auto taken = pass_.take(id_);
            if (!taken)
                return;
            auto slot = std::make_unique<Slot>(pass_.items, *taken, pass_.options, pass_.on_bytes);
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
    std::size_t id_;
    http::TransferGroup& group_;
    std::size_t quota_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

// Half the cores, at most 4, for the files received and hashed by the thread
// that drives them; and one more for each large file, so that each has a
// thread of its own: one thread receiving and storing two of them at once
// was measured as the bound of a pass of several large files.
std::size_t pick_threads(const PassOptions& options, const std::vector<DownloadItem>& items) {
    std::size_t threads = options.threads;
    if (threads == 0) {
        std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        threads = std::clamp<std::size_t>(cores / 2, 1, 4);
        threads += static_cast<std::size_t>(std::count_if(
            items.begin(), items.end(),
            [&options](const DownloadItem& item) { return hashed_apart(item, options); }));
    }
    threads = std::min(threads, std::max<std::size_t>(options.max_transfers, 1));
    return std::max<std::size_t>(std::min(threads, items.size()), 1);
}

}  // namespace

Result<void> buffered_download_stream(const std::vector<DownloadItem>& items, http::Client& client,
                                      ProgressTracker& tracker, const PassOptions& options) {
    if (items.empty())
        return {};
    std::size_t threads = pick_threads(options, items);
    std::size_t slots = std::max<std::size_t>(options.max_transfers, 1);
    std::vector<std::unique_ptr<http::TransferGroup>> groups;
    for (std::size_t i = 0; i < threads; ++i) {
        auto group = http::TransferGroup::create();
        if (!group.ok()) {
            if (groups.empty())
                return http::error_from_http(group.error());
            break;
        }
        groups.push_back(group.release_value());
    }
    threads = groups.size();

    std::vector<std::size_t> shares;
    for (std::size_t i = 0; i < threads; ++i)
        shares.push_back(slots / threads + (i < slots % threads ? 1 : 0));
    PassState pass(
        items, client.config(), options, [&tracker](std::uint64_t bytes) { tracker.add(bytes); },
        shares);
    std::vector<std::unique_ptr<Worker>> workers;
    for (std::size_t i = 0; i < threads; ++i) {
        pass.groups.push_back(groups[i].get());
        workers.push_back(std::make_unique<Worker>(pass, i, *groups[i], shares[i]));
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
        for (std::size_t i = helpers.size() + 1; i < threads; ++i)
            pass.leave(i);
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
    // The hook of each transfer is told where its item stood in the list
    // given here, not in the shorter list of what is left of it.
    std::vector<std::size_t> listed_at;
    if (options.before_transfer) {
        listed_at.resize(items.size());
        std::iota(listed_at.begin(), listed_at.end(), std::size_t{0});
    }
    // What is repeated or current is dropped in place: the items are never
    // copied, and the missing ones keep their list order.
    auto keep_only = [&](const std::vector<char>& keep) {
        keep_listed(items, keep);
        if (options.before_transfer)
            keep_listed(listed_at, keep);
    };
    if (!options.targets_unique)
        keep_only(first_of_each_target(items));
    keep_only(collect_missing_files(items, verify, options.max_checks));
    if (items.empty())
        return {};
    LKL_TRY(check_free_space(items));
    if (options.before_download)
        LKL_TRY(options.before_download(items));
    PassOptions pass_options = options;
    if (options.before_transfer) {
        pass_options.before_transfer = [&listed_at, &hook = options.before_transfer](
                                           DownloadItem& item, std::size_t index) {
            hook(item, listed_at[index]);
        };
    }

    std::uint64_t total = 0;
    for (const auto& item : items)
        total += item.size.value_or(0);
    ProgressTracker tracker(progress, stage, total,
                            options.clock ? *options.clock : system_clock());
    LKL_TRY(buffered_download_stream(items, client, tracker, pass_options));
    tracker.finish();
    return {};
}

}  // namespace lkl::download
