/*
 * Turns a named call with JSON text into exactly one answer through the responder. A call is
 * looked up in the command table, paired with a copy of the state pointer, and run inline, on its
 * own task or in the in_turn line. What the body gives then goes through finish, which answers or
 * starts the rest as another task. The table has no lock, so registration must be over before
 * another thread dispatches; the state has one, as set-up may install it later. Tasks hold a bare
 * pointer to the dispatcher, which must outlive them.
 */
#include "app/dispatcher.h"

#include <stdexcept>

#include "core/fence.h"
#include "core/json_write.h"

namespace lkl::app {

namespace {

// Bodies report failures as values; one that throws anyway still gets its
// call answered exactly once, and nothing unwinds into the shell's callbacks.
template <class Body, class... Inputs>
auto run_body(const Body& body, const Inputs&... inputs) -> decltype(body(inputs...)) {
    // Serves command bodies and their rests alike, as the return type follows whichever callable
    // is given.
    return catching_result([&] { return body(inputs...); });
}

}  // namespace

Arguments::Arguments(std::string command, std::string json_text)
    : command_(std::move(command)), text_(std::move(json_text)) {
    // Later duplicates win, as in any JSON object map; a text that is not an
    // object simply has no arguments, and each required key then reports itself.
    auto scanned = json::parse_with(text_, [](json::Cursor& in) {
        std::map<std::string, std::string_view, std::less<>> values;
        // Values stay unparsed views into text_, so they hold only while this object's text does.
        // For {"which":"logs"} the view keeps its quotes, and get() parses it later as the type
        // the command asks for.
        in.read_members("a map", [&](const std::string& key) { values[key] = in.read_raw().text; });
        return values;
    });
    if (scanned.ok())
        values_ = scanned.release_value();
}

// A key given as null is found, with the text null; only an absent key gives nullopt.
std::optional<std::string_view> Arguments::find(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

// For the key which of open_folder: "invalid args `which` for command `open_folder`: command
// open_folder missing required key which".
ArgumentError Arguments::missing(std::string_view key) const {
    return ArgumentError{"invalid args `" + std::string(key) + "` for command `" + command_ +
                         "`: command " + command_ + " missing required key " + std::string(key)};
}

ArgumentError Arguments::invalid(std::string_view key, const std::string& reason) const {
    return ArgumentError{"invalid args `" + std::string(key) + "` for command `" + command_ +
                         "`: " + reason};
}

Answer Answer::of(const CommandResult& result) {
    if (result.ok())
        return Answer{true, result.value()};
    if (auto* error = std::get_if<Error>(&result.error()))
        return Answer{false, json::dump_compact(*error)};
    // The plain text becomes a quoted, escaped JSON string here, whereas a result is already JSON
    // and passes unchanged.
    const auto& text = std::get<ArgumentError>(result.error()).text;
    return Answer{false, json::dump_compact(nlohmann::json(text))};
}

void Dispatcher::add(std::string name, CommandKind kind, CommandBody body) {
    // try_emplace leaves an existing entry as it was, and the message reads it->first because name
    // may have been moved from.
    auto [it, added] = commands_.try_emplace(std::move(name), Command{kind, std::move(body)});
    if (!added)
        throw std::logic_error("the command " + it->first + " is registered twice");
}

void Dispatcher::set_state(std::shared_ptr<AppState> state) {
    std::lock_guard guard(state_mutex_);
    state_ = std::move(state);
}

// The copy keeps the state alive for its caller after the lock is gone, even if set_state replaces
// it.
std::shared_ptr<AppState> Dispatcher::state() const {
    std::lock_guard guard(state_mutex_);
    return state_;
}

bool Dispatcher::dispatch(const std::string& name, std::string args_json,
                          const Responder& responder) {
    // The name is checked before the state, so an unknown command returns false even during
    // set-up.
    auto it = commands_.find(name);
    if (it == commands_.end())
        return false;
    auto state = this->state();
    if (!state) {
        responder(Answer{false, json::dump_compact(nlohmann::json(
                                    "state not managed for field `state` on command `" + name +
                                    "`: the launcher's set-up has not finished"))});
        return true;
    }
    const Command& command = it->second;
    if (command.kind == CommandKind::synchronous) {
        Arguments arguments(name, std::move(args_json));
        finish(run_body(command.body, CommandContext{*state, shell_}, arguments), state, responder);
        return true;
    }
    // The ticket is taken here, on the thread that dispatches, so it counts
    // exactly the in_turn commands dispatched before this one. The task holds
    // a copy of the responder: a task that cannot start is answered here
    // instead.
    const bool in_turn = command.kind == CommandKind::in_turn;
    // An in_turn command carries 0 instead of a ticket, since its order comes from the queue
    // itself. The captured state pointer keeps the context's reference valid until the task ends.
    std::function<void()> run = [this, command, state = std::move(state), name,
                                 args_json = std::move(args_json), responder,
                                 ticket = in_turn ? 0 : in_turn_.ticket()] {
        in_turn_.wait_for(ticket);
        Arguments arguments(name, args_json);
        finish(run_body(command.body, CommandContext{*state, shell_}, arguments), state, responder);
    };
    auto started = in_turn ? in_turn_.post(std::move(run)) : tasks_.spawn(std::move(run));
    if (!started.ok())
        responder(Answer::of(Rejection(started.release_error())));
    return true;
}

void Dispatcher::finish(BodyResult given, const std::shared_ptr<AppState>& state,
                        const Responder& responder) {
    if (!given.ok()) {
        responder(Answer::of(given.release_error()));
        return;
    }
    auto& value = given.value();
    // Text answers on the current thread, which for an in_turn command is still within its turn.
    if (auto* result = std::get_if<std::string>(&value)) {
        responder(Answer{true, std::move(*result)});
        return;
    }
    // The state is kept while the rest runs, as it is for any task.
    auto went_on = tasks_.spawn([state, rest = std::get<RestOfCommand>(std::move(value)),
                                 responder] { responder(Answer::of(run_body(rest))); });
    if (!went_on.ok())
        responder(Answer::of(Rejection(went_on.release_error())));
}

void Dispatcher::wait_for_commands_in_turn() {
    in_turn_.wait_idle();
}

void Dispatcher::CommandShell::emit(std::string_view event, std::string payload_json) {
    shell_.emit(event, std::move(payload_json));
}
bool Dispatcher::CommandShell::has_main_window() {
    return shell_.has_main_window();
}
void Dispatcher::CommandShell::hide_main_window() {
    shell_.hide_main_window();
}
void Dispatcher::CommandShell::show_main_window() {
    shell_.show_main_window();
}
void Dispatcher::CommandShell::focus_main_window() {
    shell_.focus_main_window();
}
// Unlike restart, this does not wait for the in_turn line.
void Dispatcher::CommandShell::exit(int code) {
    shell_.exit(code);
}

Result<void> Dispatcher::CommandShell::restart(
    const std::filesystem::path& program,
    const std::vector<std::pair<std::string, std::string>>& variables) {
    dispatcher_.wait_for_commands_in_turn();
    return shell_.restart(program, variables);
}

std::string unknown_command_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

}  // namespace lkl::app
