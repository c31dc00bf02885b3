#pragma once
// The one-shot channel's ends by name only, for interfaces that pass them on without the
// runtime's headers; whoever sends, receives or keeps one includes kr_rt/oneshot.hpp.

namespace kr_rt {

template <class T>
class OnceSender;
template <class T>
class OnceReceiver;

}  // namespace kr_rt
