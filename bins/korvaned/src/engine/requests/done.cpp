#include "engine/requests/done.hpp"

#include "kr_rt/log.hpp"

namespace korvaned::engine::requests {

kr_api::Response done(std::string sentence) {
  kr_rt::log::info("korvaned::engine", sentence);
  return kr_api::Response::Done{std::move(sentence)};
}

}  // namespace korvaned::engine::requests
