// Times play on a game that is already installed, through the dispatcher as
// the page calls it, and the stop of the game it starts:
//
//   play-driver DATA BASE MANIFEST
//
// DATA is the data directory that a whole installation of the pack "bench"
// left (install-driver DATA BASE MANIFEST); every outside service is at BASE.
// The backend is a FakeBackend in this process, where Steve is signed in and
// MANIFEST is the pack's manifest; LKL_JAVA is a FakeJava that answers as
// Java 21 and, as the game, sleeps until it is stopped. Prints
//
//   play=<s> install=<s> outside=<s> stop=<s>
//
// play: dispatch("play") to the running event; install: install_game's share,
// the "java" report to the "launch" report; outside: play without that share
// (the backend's three requests, the command line, the spawn); stop:
// dispatch("stop_game") to the stopped event.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "app/folders.h"
#include "app/session.h"
#include "app/shell.h"
#include "core/atomic_file.h"
#include "core/tasks.h"
#include "http/client.h"
#include "http/http_error.h"
#include "install/commands.h"
#include "support/fake_backend.h"
#include "support/fake_java.h"

namespace {

using namespace lkl;
using Steady = std::chrono::steady_clock;

int usage() {
    std::cerr << "usage: play-driver DATA BASE MANIFEST\n";
    return 2;
}

// When the moments play-driver times reached the page.
struct Moments {
    std::optional<Steady::time_point> java, launch, running, stopped;
};

// A window-less shell that notes the moments; they are reported from the play
// and watcher tasks.
class TimingShell : public app::Shell {
  public:
    void emit(std::string_view event, std::string payload) override {
        Steady::time_point now = Steady::now();
        auto holds = [&](std::string_view text) { return payload.find(text) != std::string::npos; };
        std::lock_guard guard(mutex_);
        if (event == "progress" && holds(R"("stage":"java")") && !moments_.java)
            moments_.java = now;
        else if (event == "progress" && holds(R"("stage":"launch")"))
            moments_.launch = now;
        else if (event == "game" && holds(R"("running":true)"))
            moments_.running = now;
        else if (event == "game" && holds(R"("stopped":true)"))
            moments_.stopped = now;
        changed_.notify_all();
    }
    bool has_main_window() override { return false; }
    void hide_main_window() override {}
    void show_main_window() override {}
    void focus_main_window() override {}
    void exit(int) override {}
    Result<void> restart(const std::filesystem::path&,
                         const std::vector<std::pair<std::string, std::string>>&) override {
        return new_error(ErrorCode::internal, "no restart in the benchmark");
    }

    Moments moments() const {
        std::lock_guard guard(mutex_);
        return moments_;
    }
    void wait_stopped() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return moments_.stopped.has_value(); });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Moments moments_;
};

double seconds(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Dispatches and waits for the answer; a rejected one is printed.
bool call(app::Dispatcher& dispatcher, const std::string& name, const std::string& args) {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<app::Answer> answer;
    dispatcher.dispatch(name, args, [&](app::Answer given) {
        std::lock_guard guard(mutex);
        answer = std::move(given);
        answered.notify_all();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return answer.has_value(); });
    if (!answer->resolved)
        std::cerr << name << ": " << answer->json << "\n";
    return answer->resolved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return usage();
    // A manifest of any size the bench makes, not a record of the launcher's own.
    auto manifest = lkl::read_file(argv[3], std::size_t{1} << 30);
    if (!manifest.ok()) {
        std::cerr << "cannot read the manifest " << argv[3] << "\n";
        return 2;
    }
    const std::filesystem::path data = app::absolute_path(argv[1]);
    const std::string base = argv[2];

    test::FakeBackend backend;
    backend.add_user(test::FakeUser{.name = "Steve",
                                    .email = "steve@example.org",
                                    .password = "secret",
                                    .uuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5",
                                    .skin_png = std::nullopt});
    backend.set_manifest("bench", *manifest);
    test::FakeJava game = test::FakeJava::answering(21);
    game.game = test::FakeJava::Game{.sleep = "3600"};
    ::setenv("LKL_JAVA", game.write(data / "play-java" / "bin" / "java").c_str(), 1);

    auto api_client = http::make_client(http::with_user_agent(http::api_config()));
    auto download_client = http::make_client(http::with_user_agent(http::download_config()));
    if (!api_client.ok() || !download_client.ok()) {
        std::cerr << "http client: "
                  << http::http_error_text(api_client.ok() ? download_client.error()
                                                           : api_client.error())
                  << "\n";
        return 1;
    }
    app::AppState::Contents contents;
    contents.data_dir = data;
    contents.api_client = api_client.release_value();
    contents.download_client = download_client.release_value();
    contents.settings = app::default_settings();
    contents.settings.backendUrl = backend.base_url();
    contents.settings.pack = "bench";
    contents.settings.afterLaunch = app::AfterLaunch::keep;
    contents.services.endpoints = Endpoints{
        .minecraft_meta = base,
        .minecraft_resources = base,
        .minecraft_libraries = base,
        .java_runtime_api = base,
        .neoforge_maven = base,
    };
    auto state = std::make_shared<app::AppState>(std::move(contents));
    state->set_session(
        app::Session{backend.issue_session("Steve"), 4102444800, "Steve", backend.base_url()});

    TimingShell shell;
    app::Dispatcher dispatcher(shell);
    app::register_core_commands(dispatcher);
    install::register_install_commands(dispatcher);
    dispatcher.set_state(state);

    // The running event comes before play's answer.
    Steady::time_point play = Steady::now();
    bool played = call(dispatcher, "play", R"({"repair":false})");
    Moments moments = shell.moments();
    if (!played || !moments.running || !moments.java || !moments.launch) {
        std::cerr << "play did not report java, launch and a running game\n";
        TaskRunner::global().wait_idle();
        return 1;
    }
    Steady::time_point stop = Steady::now();
    call(dispatcher, "stop_game", "{}");
    shell.wait_stopped();
    moments = shell.moments();
    TaskRunner::global().wait_idle();

    double whole = seconds(play, *moments.running);
    double install = seconds(*moments.java, *moments.launch);
    std::printf("play=%.6f install=%.6f outside=%.6f stop=%.6f\n", whole, install, whole - install,
                seconds(stop, *moments.stopped));
    return 0;
}
