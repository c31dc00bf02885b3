#pragma once

#include <string>
#include <string_view>

#include "exit.hpp"
#include "kr_api/answer_records.hpp"

namespace korvane::render {

enum class BluetoothAction { List, Connect, Disconnect };

// The headset, the receiver and the paired devices with their tags.
std::string bluetooth_text(const kr_api::BluetoothView& view);

// `korvane bluetooth [connect|disconnect DEVICE]`.
Outcome bluetooth(BluetoothAction action, std::string_view device);

}  // namespace korvane::render
