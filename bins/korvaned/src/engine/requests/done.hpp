#pragma once

// The answers of requests that change a setting: the sentence of a change, logged as well, the
// failed answer when korvaned.toml could not be saved first, and the saves whose follow-up
// answers once the file holds the change.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/settings_turn.hpp"
#include "kr_api/response.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine::requests {

using Saved = kr_core::Result<kr_store::settings::Saved, kr_store::StoreError>;

// Logs `sentence` at info and answers done with it.
kr_api::Response done(std::string sentence);

// The answer to a change of the paired computers that holds in memory only, as the list could not
// be saved: `sentence` (which names `why`) is logged as a warning and carries the notice
// `peers_not_saved`.
kr_api::Response roster_not_saved(std::string sentence, const std::string& why);

// The failed answer of a setting that could not be saved.
kr_api::Response not_saved(words::NotSaved failed);

// Where a request's answer goes, once it is known.
using Answer = std::function<void(kr_api::Response)>;
Answer answer_to(kr_rt::OnceSender<kr_api::Response> reply);

// A save of a setting (`what`, as the failure names it) by `write`: once the file holds it,
// `saved` makes the change in memory and `answer` gets what it returns; a failed save changes
// nothing and answers with the failure. Without a file the change is kept in memory only.
SettingsSave save_then(std::string what, std::function<Saved(const std::filesystem::path&)> write,
                       std::function<kr_api::Response()> saved, Answer answer);

// What an arm gives at its save's turn: the answer at once, with nothing to save, or the save.
using ArmTurn = std::variant<kr_api::Response, SettingsSave>;
SettingsTurn arm_turn(std::function<ArmTurn()> arm, Answer answer);

}  // namespace korvaned::engine::requests
