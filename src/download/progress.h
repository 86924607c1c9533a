#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace lkl::download {

// What a long operation is doing. The page knows exactly these names, so the
// set is closed: a report can carry no other.
enum class Stage {
    account,
    java,
    minecraft,
    verify,
    libraries,
    assets,
    neoforge,
    mods,
    launch,
    update,
};

// One report to the page. done and total count bytes of the current download
// pass; both are 0 for reports that count nothing.
struct Progress {
    Stage stage = Stage::account;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string detail;

    bool operator==(const Progress&) const = default;
};

// The keys in the order the page receives them, the stage as its name.
template <class Self>
auto progress_keys(Self& progress) {
    static constexpr json::Name<Stage> stages[] = {
        {"account", Stage::account},     {"java", Stage::java},
        {"minecraft", Stage::minecraft}, {"verify", Stage::verify},
        {"libraries", Stage::libraries}, {"assets", Stage::assets},
        {"neoforge", Stage::neoforge},   {"mods", Stage::mods},
        {"launch", Stage::launch},       {"update", Stage::update},
    };
    return std::tuple{
        json::key("stage", json::named(progress.stage, stages)),
        json::key("done", progress.done),
        json::key("total", progress.total),
        json::key("detail", progress.detail),
    };
}

void to_json(nlohmann::ordered_json& out, const Progress& progress);

// The shared sink of reports. Copies share one callable, which must accept calls
// from any thread, several at once; a default-made callback drops every report.
// The wrapper holds no state of its own, so reports arrive in call order.
class ProgressCallback {
  public:
    using Function = std::function<void(Progress)>;

    ProgressCallback() = default;
    explicit ProgressCallback(Function function)
        : function_(function ? std::make_shared<const Function>(std::move(function)) : nullptr) {}

    void operator()(Progress progress) const {
        if (function_)
            (*function_)(std::move(progress));
    }

    explicit operator bool() const { return function_ != nullptr; }

  private:
    std::shared_ptr<const Function> function_;
};

// The report that a stage begins: the stage, 0, 0 and no detail.
void report_stage(const ProgressCallback& progress, Stage stage);

}  // namespace lkl::download
