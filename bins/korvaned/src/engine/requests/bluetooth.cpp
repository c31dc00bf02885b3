#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;

constexpr std::string_view kTarget = "korvaned::bluetooth";

}  // namespace

Response Arms::bluetooth_not_handed(const std::string& why) {
  return Response::failed(
      fmt::format("the Bluetooth thread could not start ({}): the headset will not follow the "
                  "keyboard. Restart korvaned, and report this with the log",
                  why));
}

bool Arms::bluetooth(Engine& e, kr_api::RequestItem& item) {
  using R = kr_api::Request;
  const auto& value = item.request.value;
  const bool list = std::holds_alternative<R::Bluetooth>(value);
  const auto* connect = std::get_if<R::BluetoothConnect>(&value);
  const auto* let_go = std::get_if<R::BluetoothDisconnect>(&value);
  if (!list && !connect && !let_go) return false;

  const bool receiver = e.parts_.settings.bluetooth.receiver;
  BluetoothChannel::Handed handed = kr_core::Err{std::string("none was started")};
  if (e.parts_.bluetooth) {
    if (list) {
      handed = e.parts_.bluetooth->devices();
    } else if (connect) {
      handed = e.parts_.bluetooth->device(connect->device, true, receiver);
    } else {
      handed = e.parts_.bluetooth->device(let_go->device, false, receiver);
    }
  }
  // A request no thread takes would only wait out its reply time: it fails now instead.
  if (!handed.ok()) {
    Response failed = bluetooth_not_handed(handed.error());
    kr_rt::log::warn(kTarget, std::get<Response::Failed>(failed.value).message);
    (void)item.reply.send(std::move(failed));
    return true;
  }
  const auto left = item.deadline - std::chrono::steady_clock::now();
  e.waiters_.park(wait_for::Bluetooth{handed.value()}, std::move(item.reply), e.now_ms(), left);
  return true;
}

}  // namespace korvaned::engine::requests
