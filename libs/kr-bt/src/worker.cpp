#include "kr_bt/worker.hpp"

#include <fmt/format.h>

#include "kr_core/bt_addr_format.hpp"
#include "kr_core/text_case.hpp"
#include "kr_core/white_space.hpp"

namespace kr_bt {

std::string BtError::to_text() const {
  if (const auto* n = std::get_if<NotPaired>(&v_)) {
    return fmt::format(
        "{} is not paired with this computer: pair it in the Bluetooth settings first, while it "
        "is in pairing mode",
        n->address);
  }
  return std::get<std::string>(v_);
}

namespace worker {
namespace {

template <class T>
kr_core::Result<T, std::string> texted(BtResult<T> r) {
  if (!r.ok()) return kr_core::Err{r.error().to_text()};
  return std::move(r).value();
}

std::string address_text(const std::optional<BtAddr>& address) {
  return address ? address->to_text() : std::string("no address");
}

// The device a user named: an address that a listed device has, else the one device whose
// name matches.
kr_core::Result<BtDevice, std::string> named_device(const std::vector<BtDevice>& devices,
                                                    std::string_view asked) {
  if (auto address = BtAddr::parse(asked); address.ok()) {
    for (const auto& d : devices) {
      if (d.address && *d.address == address.value()) return d;
    }
  }
  std::vector<const BtDevice*> named;
  for (const auto& d : devices) {
    if (kr_core::equal_ignoring_ascii_case(kr_core::trim_white_space(d.name), asked)) {
      named.push_back(&d);
    }
  }
  if (named.empty()) {
    return kr_core::Err{fmt::format(
        "no device paired with this computer is called {}: `korvane bluetooth` lists them, by "
        "name and address",
        asked)};
  }
  if (named.size() > 1) {
    std::string addresses;
    for (const BtDevice* d : named) {
      if (!addresses.empty()) addresses += ", ";
      addresses += address_text(d->address);
    }
    return kr_core::Err{fmt::format("{} paired devices are called {}: name one by its address ({})",
                                    named.size(), asked, addresses)};
  }
  return *named.front();
}

kr_core::Result<std::string, std::string> serve_device(BtBackend& backend,
                                                       const request::Device& ask) {
  auto devices = backend.devices();
  if (!devices.ok()) return kr_core::Err{devices.error().to_text()};
  const std::string_view asked = kr_core::trim_white_space(ask.name);
  auto found = named_device(devices.value(), asked);
  if (!found.ok()) return kr_core::Err{std::move(found).error()};
  const BtDevice& device = found.value();
  auto done = [&](BtResult<kr_core::Unit> r,
                  const char* text) -> kr_core::Result<std::string, std::string> {
    if (!r.ok()) return kr_core::Err{r.error().to_text()};
    return fmt::format(fmt::runtime(text), device.name);
  };
  if (device.can_play_here) {
    if (!ask.receiver) {
      return kr_core::Err{fmt::format(
          "{} streams its sound to computers, which this one takes only with the phone receiver "
          "on: run `korvane bluetooth receiver on`",
          device.name)};
    }
    if (ask.connect) {
      return done(backend.play_here(device),
                  "{} is connected: what it plays now plays on this computer");
    }
    return done(backend.stop_playing_here(device), "{} no longer plays on this computer");
  }
  if (device.address) {
    if (ask.connect)
      return done(backend.connect(*device.address), "{} is connected to this computer");
    return done(backend.let_go(*device.address), "{} is let go by this computer");
  }
  return kr_core::Err{fmt::format("{} has no Bluetooth address this computer knows", device.name)};
}

}  // namespace

BtReply serve(BtBackend& backend, std::uint64_t id, const BtRequest& request) {
  BtReply out;
  out.id = id;
  if (const auto* h = std::get_if<request::Headset>(&request)) {
    reply::Headset r;
    r.op = h->op;
    switch (h->op) {
      case HeadsetOp::Check:
        r.result = texted(backend.is_connected(h->address));
        break;
      case HeadsetOp::Connect:
      case HeadsetOp::LetGo: {
        auto done =
            h->op == HeadsetOp::Connect ? backend.connect(h->address) : backend.let_go(h->address);
        if (done.ok()) {
          r.result = true;
        } else {
          r.result = kr_core::Err{done.error().to_text()};
        }
        break;
      }
    }
    out.body = std::move(r);
  } else if (std::holds_alternative<request::Devices>(request)) {
    out.body = reply::Devices{texted(backend.devices())};
  } else if (const auto* rc = std::get_if<request::Receiver>(&request)) {
    out.body = reply::Receiver{texted(backend.set_receiver(rc->on))};
  } else {
    out.body = reply::Device{serve_device(backend, std::get<request::Device>(request))};
  }
  return out;
}

void run(const NextRequest& next, std::shared_ptr<BtFactory> factory, const ReplySink& sink) {
  std::unique_ptr<BtBackend> backend = factory->make();
  factory.reset();
  while (auto request = next()) {
    sink(serve(*backend, request->first, request->second));
  }
}

}  // namespace worker
}  // namespace kr_bt
