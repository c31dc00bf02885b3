#include "kr_api/request.hpp"

namespace kr_api {

std::string_view Request::op() const {
  return describe::Tagged<Request>::words[value.index()];
}

}  // namespace kr_api
