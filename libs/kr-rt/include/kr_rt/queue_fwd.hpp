#pragma once
// The queue's two ends by name only, for interfaces that pass them on without the runtime's
// headers; whoever sends or receives includes kr_rt/queue.hpp.

namespace kr_rt {

template <class T>
class Sender;
template <class T>
class Receiver;

}  // namespace kr_rt
