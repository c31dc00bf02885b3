#include "engine/route/pointer_route.hpp"

#include <algorithm>

namespace korvaned::engine {

namespace {

using Sample = kr_input::PointerShare::Sample;

std::uint8_t mode_of(std::uint32_t stored) {
  return stored == 1 || stored == 2 ? static_cast<std::uint8_t>(stored) : 0;
}

PointerValues values_of(const Sample& s) {
  return PointerValues{s.count, s.x, s.y, s.wheel_v, s.wheel_h, mode_of(s.buttons), 0};
}

// A read worth sending: of the route's generation and unlike what went last.
bool is_new(const PointerRoute& route, const std::optional<Sample>& s) {
  if (!s || s->seq == 0 || s->generation != route.generation) return false;
  return !route.last_sent || *route.last_sent != values_of(*s);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

kr_link::PointerDatagram datagram(const PointerRoute& route, const PointerValues& v) {
  kr_link::PointerDatagram d;
  d.accelerated = route.accelerated;
  d.buttons = v.mode;
  d.transitions = v.mode_count;
  d.route_stamp = route.epoch;
  d.count = v.count;
  d.x = v.x;
  d.y = v.y;
  d.wheel_v = v.wheel_v;
  d.wheel_h = v.wheel_h;
  return d;
}

void count_datagram(RouteStats& stats, const Sample& s, std::uint64_t read_us, std::uint64_t now_us,
                    std::uint64_t pace_us) {
  std::uint64_t since = std::max(s.first_time, stats.last_read_us);
  std::uint64_t wait = now_us > since ? now_us - since : 0;
  if (stats.last_send_us) {
    std::uint64_t interval = now_us > *stats.last_send_us ? now_us - *stats.last_send_us : 0;
    if (interval <= kLongestIntervalUs) stats.intervals.record(now_us, interval);
  }
  stats.waits.record(now_us, wait);
  stats.last_send_us = now_us;
  stats.last_read_us = read_us;
  stats.pace_us = pace_us;
  ++stats.datagrams;
}

}  // namespace

void send_pointer_state(PointerRoute& route, PointerCell& cell, std::uint64_t pace_us,
                        std::uint64_t now_ms, PointerOutlet& out) {
  std::optional<Sample> s = cell.read();
  std::uint64_t read_us = out.pointer_now_us();
  if (!is_new(route, s)) {
    // The next write wakes the engine; reading once more after asking catches a write that
    // landed in between.
    cell.arm();
    read_us = out.pointer_now_us();
    s = cell.read();
    if (!is_new(route, s)) return;
  }
  // Due within the early margin of its slot.
  std::uint64_t wait = route.next_us > read_us ? route.next_us - read_us : 0;
  if (wait > pace_us / 8) {
    out.arm_pace(read_us + wait);
    return;
  }
  cell.set_consumed(s->seq);
  PointerValues v = values_of(*s);
  route.last_sent = v;
  route.sent_since_ping = true;
  route.last_sent_ms = now_ms;
  out.send_pointer(route.target, datagram(route, v));
  // The next slot follows this one on the grid of slots, but a send later than the early margin
  // moves the grid, so a quiet spell never leaves a datagram due at once behind it.
  std::uint64_t sent_us = out.pointer_now_us();
  std::uint64_t margin = pace_us / 8;
  std::uint64_t floor = sent_us > margin ? sent_us - margin : 0;
  route.next_us = saturating_add(std::max(route.next_us, floor), pace_us);
  count_datagram(route.stats, *s, read_us, sent_us, pace_us);
  // A change that arrived while sending goes in the next slot.
  cell.arm();
  if (is_new(route, cell.read())) out.arm_pace(route.next_us);
}

bool repeat_pointer_state(PointerRoute& route, const kr_core::id::SeatId& pinged,
                          PointerOutlet& out) {
  if (!route.sent_since_ping || pinged != route.target || !route.last_sent) return false;
  out.send_pointer(route.target, datagram(route, *route.last_sent));
  route.sent_since_ping = false;
  return true;
}

}  // namespace korvaned::engine
