#include "kr_api/server_answers.hpp"

#include <array>

#include "kr_api/envelope.hpp"
#include "kr_api/json_write.hpp"
#include "kr_api/read_request.hpp"
#include "kr_api/utf8.hpp"

namespace kr_api::server {

std::uint64_t reply_seconds(const Request& request) {
  using R = Request;
  return std::visit(
      []<class T>(const T&) -> std::uint64_t {
        if constexpr (std::is_same_v<T, R::PairJoin> || std::is_same_v<T, R::Bluetooth> ||
                      std::is_same_v<T, R::BluetoothConnect> ||
                      std::is_same_v<T, R::BluetoothDisconnect>) {
          return 60;
        } else if constexpr (std::is_same_v<T, R::Move> || std::is_same_v<T, R::Home>) {
          return 37;
        } else if constexpr (std::is_same_v<T, R::FilesSend>) {
          return 30;
        } else {
          return 5;
        }
      },
      request.value);
}

Response busy_reply(std::uint64_t seconds) {
  return Response::failed("korvaned did not answer within " + std::to_string(seconds) +
                              " s: it may be busy or stuck; its log says more",
                          Said::make("service_busy").with_u64("seconds", seconds));
}

Response not_utf8() {
  return Response::failed("the request is not UTF-8 text");
}
Response not_in_time() {
  return Response::failed("the request did not arrive in time");
}
Response too_long() {
  return Response::failed("the request is longer than " + std::to_string(kMaxRequestBytes) +
                          " bytes");
}
Response stopping() {
  return Response::failed("korvaned is stopping", Said::make("service_stopping"));
}
Response dropped() {
  return Response::failed("korvaned dropped the request; its log says why");
}

std::string_view trim_end_white_space(std::string_view text) {
  // Every White_Space character, UTF-8 encoded.
  static constexpr std::array<std::string_view, 25> kWhite = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (bool cut = true; cut;) {
    cut = false;
    for (auto w : kWhite) {
      if (text.ends_with(w)) {
        text.remove_suffix(w.size());
        cut = true;
        break;
      }
    }
  }
  return text;
}

std::variant<Request, Response, Silence> judge_read(ReadEnd end, std::string_view line) {
  switch (end) {
    case ReadEnd::deadline:
      return not_in_time();
    case ReadEnd::failed:
      return Silence{};
    default:
      break;
  }
  if (line.size() > kMaxRequestBytes) return too_long();
  if (line.empty()) return Silence{};
  if (!is_utf8(line)) return not_utf8();
  auto read = read_request(trim_end_white_space(line));
  if (!read) return std::move(read).error();
  return std::move(read).value();
}

std::size_t fit_transfers(Response& response, std::size_t limit) {
  std::vector<TransferView>* list = nullptr;
  if (auto* s = std::get_if<Status>(&response.value)) list = &s->transfers;
  if (auto* f = std::get_if<Response::Files>(&response.value)) list = &f->transfers;
  if (list == nullptr) return 0;
  std::size_t size = answer_line(response).size() - 1;
  std::size_t dropped = 0;
  while (size > limit && !list->empty()) {
    // The last item and the comma before it (or none, for the only item).
    size -= json::to_json(list->back()).size() + (list->size() > 1 ? 1 : 0);
    list->pop_back();
    ++dropped;
  }
  return dropped;
}

}  // namespace kr_api::server
