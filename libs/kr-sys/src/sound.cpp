#include "kr_sys/sound.hpp"

namespace kr_sys {

std::size_t sample_bytes(SampleType t) {
  switch (t) {
    case SampleType::I8:
    case SampleType::U8:
    case SampleType::DsdU8:
      return 1;
    case SampleType::I16:
    case SampleType::U16:
    case SampleType::DsdU16:
      return 2;
    case SampleType::I24:
    case SampleType::U24:
      return 3;
    case SampleType::I64:
    case SampleType::U64:
    case SampleType::F64:
      return 8;
    case SampleType::I32:
    case SampleType::U32:
    case SampleType::F32:
    case SampleType::DsdU32:
      return 4;
  }
  return 4;
}

}  // namespace kr_sys
