#pragma once

#include <string_view>

namespace kr_rt {

// Why a value could not be handed to a queue or a one-shot channel.
enum class SendFailure {
  full,    // a bounded queue holds as many values as it may
  closed,  // the receiving end is gone: nobody will ever take the value
};

// A refused send gives the value back, so the sender can still use or close it.
template <class T>
struct SendError {
  SendFailure kind;
  T value;

  std::string_view message() const {
    return kind == SendFailure::full ? "the queue is full" : "the receiving end is gone";
  }
};

// Why nothing was received.
enum class RecvError {
  empty,      // nothing is queued now (a non-waiting receive)
  timed_out,  // nothing arrived before the deadline
  closed,     // every sending end is gone and nothing is left
};

inline std::string_view message(RecvError e) {
  switch (e) {
    case RecvError::empty:
      return "nothing is waiting";
    case RecvError::timed_out:
      return "nothing arrived in time";
    case RecvError::closed:
      return "every sending end is gone";
  }
  return "unknown receive error";
}

}  // namespace kr_rt
