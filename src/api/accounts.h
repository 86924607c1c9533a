#pragma once

// The account commands: password sign-in, registration and password reset
// with an e-mailed code, sign-out and the signed-in account. Typed texts
// (login, name, e-mail, code) are trimmed of Unicode white space at both
// ends; passwords are sent exactly as typed.

#include <optional>
#include <string_view>

#include "api/records.h"
#include "core/result.h"

namespace lkl::app {
class AppState;
}

namespace lkl::api {

Result<Account> login(app::AppState& state, std::string_view login, std::string_view password);
Result<void> register_start(app::AppState& state, std::string_view name, std::string_view email,
                            std::string_view password);
Result<Account> register_confirm(app::AppState& state, std::string_view email,
                                 std::string_view code);
Result<void> reset_start(app::AppState& state, std::string_view email);
Result<void> reset_confirm(app::AppState& state, std::string_view email, std::string_view code,
                           std::string_view password);
// Tells the backend when there is a session to end, then forgets the stored
// session whatever the outcome (also a session.json with none in memory).
void logout(app::AppState& state);
// None when nobody is signed in: no stored session (nothing is sent), or the
// backend's "unauthorized", which also forgets the stored session.
Result<std::optional<Account>> account(app::AppState& state);

// Stores the new session (session.json first, then the state), empties the
// pending Google token and reads the account with the new token. A failed
// account read is the result, but the session stays stored.
Result<Account> finish_sign_in(app::AppState& state, const SessionOut& session);

}  // namespace lkl::api
