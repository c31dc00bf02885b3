// Everything that reads link bytes, fed arbitrary input: frames, the envelope, every control
// message kind, the pairing message, clipboard and audio frames and received texts. A message
// that decodes must encode and decode back to itself.
#include "kr_core/msg/audio_frame.hpp"
#include "kr_core/msg/bytes_w.hpp"
#include "kr_core/msg/clipboard_frame.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_core/msg/envelope.hpp"
#include "kr_core/msg/frame.hpp"
#include "kr_core/msg/text.hpp"

#include <cstdint>
#include <cstdlib>

using namespace kr_core::msg;

namespace {

void control(Bytes body) {
  auto m = ControlMessage::decode(body);
  if (!m) {
    (void)m.error().to_string();
    return;
  }
  auto [kind, encoded] = m->encode();
  auto framed = Envelope::encode_framed(kind, encoded);
  auto frame = read_control_frame_len(framed);
  if (!frame || !*frame) std::abort();
  auto again = ControlMessage::decode((*frame)->body);
  if (!again || !(*again == *m)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes in(data, size);

  if (auto f = read_control_frame_len(in); f && *f) control((*f)->body);
  control(in);

  if (auto f = read_clipboard_frame_len(in); f && *f) (void)ClipboardFrame::decode((*f)->body);
  (void)ClipboardFrame::decode(in);
  if (auto a = AudioFrame::read(in);
      a && AudioFrame::encode(*a).size() != AudioFrame::wire_size(a->mono)) {
    std::abort();
  }
  (void)Envelope::decode(in);
  if (auto b = BytesW::decode(in)) (void)to_array32(b->bytes);

  Bytes cursor = in;
  if (auto t = read_detail(cursor, "refuse.detail")) {
    if (t->size() > kTextLimit) std::abort();
    (void)cut_text(*t, t->size() / 2);
  }
  return 0;
}
