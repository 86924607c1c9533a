#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/result.h"
#include "core/tasks.h"

namespace lkl::app {

class AppState;

// An argument that is missing or cannot be read. The page receives the text
// itself, not an Error object, and the command body never runs.
struct ArgumentError {
    std::string text;
};

// Why a command did not produce a result.
using Rejection = std::variant<Error, ArgumentError>;

// The compact JSON text of a command's result, or why there is none.
using CommandResult = Result<std::string, Rejection>;

// The result of a command that answers with no value.
inline const std::string null_result = "null";

// The arguments of one call: a JSON object of named values. Keys the command
// does not ask for are ignored; a text that is no object reads as no keys.
class Arguments {
  public:
    Arguments(std::string command, std::string json_text);

    // Reads one argument with the strict reader. A std::optional<T> argument
    // is none when absent or null; any other type is required.
    template <class T>
    Result<T, ArgumentError> get(std::string_view key) const {
        auto raw = find(key);
        if (!raw) {
            if constexpr (json::is_optional<T>::value) {
                return T{};
            } else {
                return missing(key);
            }
        }
        auto value = json::parse<T>(*raw);
        if (!value.ok())
            return invalid(key, value.error().message);
        return value.release_value();
    }

    const std::string& command() const { return command_; }

    // The failure of an argument that reads but that the command cannot
    // take, in the form of one that does not read: it names the key, the
    // command and the reason.
    ArgumentError invalid(std::string_view key, const std::string& reason) const;

  private:
    std::optional<std::string_view> find(std::string_view key) const;
    ArgumentError missing(std::string_view key) const;

    std::string command_;
    std::string text_;
    std::map<std::string, std::string_view, std::less<>> values_;
};

// How a call is answered, exactly once: resolved with a JSON value, or
// rejected with a JSON value (the Error object or the text of an argument
// failure). The text is compact JSON in both cases.
struct Answer {
    bool resolved;
    std::string json;

    static Answer of(const CommandResult& result);
};
using Responder = std::function<void(Answer)>;

struct CommandContext {
    AppState& state;
    Shell& shell;
};

// Every command that reads the settings sees every save dispatched before it,
// and none of them waits on the disk on the shell's main thread:
// in_turn: runs off the main thread, one at a time in the order of the calls
// (one line for every in_turn command), each done with its turn before the
// next begins: answered, or left with only its rest (RestOfCommand), which
// reads no settings: the commands that write the settings, and those that
// walk or create the folders that follow from them.
// asynchronous: runs as a task of its own once every in_turn command
// dispatched before it has had its turn (its task waits for that on its own
// thread); otherwise any number at once, in no order.
// synchronous: runs inside dispatch(), on the shell's main thread, at once,
// even while a save is still under way: only for what must not wait and reads
// no settings (stopping the game).
enum class CommandKind { synchronous, asynchronous, in_turn };

// What a command leaves for after its body: work that waits on something
// other than the launcher's own folders and files (a desktop handler being
// started), which must not hold up the commands behind an in_turn one in the
// line. It runs as a task of its own, and its result answers the call.
using RestOfCommand = std::function<CommandResult()>;

// What a body gives: the call's result, or why there is none, or the rest of
// the command. A body that gives a CommandResult or a
// Result<RestOfCommand, Rejection> gives one of these as it is.
using BodyResult = Result<std::variant<std::string, RestOfCommand>, Rejection>;

using CommandBody = std::function<BodyResult(const CommandContext&, const Arguments&)>;

// The table of the page's commands. Synchronous commands run to completion
// inside dispatch(); every other command answers when it ends, or at once
// with the "internal" Error when no thread can be had for it.
class Dispatcher {
  public:
    explicit Dispatcher(Shell& shell, TaskRunner& tasks = TaskRunner::global())
        : shell_(shell, *this), tasks_(tasks), in_turn_(tasks) {}

    // A name registered twice is a bug that once hid a command: the second
    // registration throws std::logic_error, which ends the start-up.
    void add(std::string name, CommandKind kind, CommandBody body);

    // Commands need the state; until the set-up has registered it, a known
    // command is rejected with a text that names the missing state.
    void set_state(std::shared_ptr<AppState> state);
    std::shared_ptr<AppState> state() const;

    // False when no command has this exact name: the call is left untouched
    // and the shell answers it with its own not-found text.
    bool dispatch(const std::string& name, std::string args_json, const Responder& responder);

    // Blocks until every in_turn command dispatched so far has answered: the
    // program waits here before it ends, so a save the player made just before
    // closing the window still reaches the disk. A restart that a command asks
    // of the shell waits the same way.
    void wait_for_commands_in_turn();

  private:
    struct Command {
        CommandKind kind;
        CommandBody body;
    };

    // Answers a call with what its body gave: at once, or by the rest, on a
    // task of its own.
    void finish(BodyResult given, const std::shared_ptr<AppState>& state,
                const Responder& responder);

    // The shell as commands see it: a restart replaces the process as the
    // program's end does, so it first lets the in_turn commands dispatched
    // before it answer. Only an asynchronous command may restart: an in_turn
    // one would wait for itself, a synchronous one would hold up the window.
    class CommandShell final : public Shell {
      public:
        CommandShell(Shell& shell, Dispatcher& dispatcher)
            : shell_(shell), dispatcher_(dispatcher) {}
        void emit(std::string_view event, std::string payload_json) override;
        bool has_main_window() override;
        void hide_main_window() override;
        void show_main_window() override;
        void focus_main_window() override;
        void exit(int code) override;
        Result<void> restart(
            const std::filesystem::path& program,
            const std::vector<std::pair<std::string, std::string>>& variables) override;

      private:
        Shell& shell_;
        Dispatcher& dispatcher_;
    };

    CommandShell shell_;
    TaskRunner& tasks_;
    SerialQueue in_turn_;
    std::map<std::string, Command, std::less<>> commands_;
    mutable std::mutex state_mutex_;
    std::shared_ptr<AppState> state_;
};

// The shell's rejection text for a name nobody registered.
std::string unknown_command_text(std::string_view name);

}  // namespace lkl::app
