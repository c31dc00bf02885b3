// The engine's parts that answer for themselves, and the view of the engine they work through.

#include "engine/clipboard/clipboard.hpp"
#include "engine/engine.hpp"
#include "engine/headset/headset.hpp"
#include "engine/lock/lock_keeper.hpp"
#include "engine/pairing/pairing.hpp"
#include "engine/requests/arms.hpp"

namespace korvaned::engine {

std::vector<std::unique_ptr<Subsystem>> Engine::make_subsystems() {
  EngineContext& ctx = *this;
  std::vector<std::unique_ptr<Subsystem>> parts;
  parts.push_back(
      std::make_unique<lock::LockKeeper>(ctx, std::exchange(parts_.lock, std::nullopt)));
  parts.push_back(std::make_unique<pairing::Pairing>(ctx));
  parts.push_back(std::make_unique<headset::Headset>(ctx, std::move(parts_.headset_steps),
                                                     std::move(parts_.bluetooth)));
  auto clipboard = std::make_unique<clipboard::Clipboard>(
      ctx, std::move(parts_.clipboard), std::move(parts_.image_slot), parts_.files);
  clipboard_ = clipboard.get();
  parts.push_back(std::move(clipboard));
  return parts;
}

std::optional<kr_store::RosterNotSaved> Engine::change_roster(
    const std::function<void(kr_store::Roster&)>& change) {
  return requests::Arms::change_roster(*this, change);
}

}  // namespace korvaned::engine
