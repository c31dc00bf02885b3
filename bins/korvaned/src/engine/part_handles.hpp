#pragma once
// The engine's parts that its own code (the step, the gate driver, the link, capture, power and
// stop code) tells what concerns them in its fixed order, beside the list that holds them all.

namespace korvaned::engine {

namespace desk {
class DeskChoices;
class DeskTable;
}  // namespace desk
namespace monitor {
class MonitorHandle;
}
namespace clipboard {
class Clipboard;
}
namespace edge {
class EdgeHandle;
class GuestCrossing;
}  // namespace edge
namespace sound {
class SoundHandle;
}
namespace guest {
class GuestMeter;
class GuestPart;
}  // namespace guest
namespace locate {
class LocateRing;
}
namespace peers {
class PeerList;
}
namespace route {
class SourceRoute;
}

struct PartHandles {
  // The desk choices: the link code tells them of a computer that came up, the stop
  // has them write what others told, and the travel request has them change where the desk
  // listens.
  desk::DeskChoices* desk_choices = nullptr;
  // The shared monitor, which the route, edge and layout code read and tell what
  // concerns it (a write a move asks for, a peer's write, the move that switched it).
  monitor::MonitorHandle* monitor = nullptr;
  // The clipboard, which the route code tells when a route's keys come and go and
  // the power code when this computer woke.
  clipboard::Clipboard* clipboard = nullptr;
  // Another computer's pointer crossing here at an edge, which the guest route's code
  // tells when the route became active, the pointer moved or the displays changed.
  edge::GuestCrossing* crossing = nullptr;
  // The sound, which the route code tells what a switch carries, the link code of a
  // computer gone or heard from, and the stop to end; the step steps it in its place.
  sound::SoundHandle* sound = nullptr;
  // The desk table, which the link code tells of a computer that came up and the
  // unpaired table and the names in use are read from.
  desk::DeskTable* desk_table = nullptr;
  // The guest's pointer figures, which the link code has measure the guest's pointer
  // datagrams and answer its pings, and the step has sum up once the guest route is over.
  guest::GuestMeter* guest_meter = nullptr;
  // The paired computers, which hold every change of the roster.
  peers::PeerList* peer_list = nullptr;
  // The source end of the route, which the step, the gate driver, the link and the
  // capture code drive in their own order: the lease, the pointer route and its pace, the capture
  // keys and capture's reports.
  route::SourceRoute* source_route = nullptr;
  // Edges and layout on this computer's side, which the gate driver tells of an
  // Activate, a failed move and input back home, the capture code of a push past an edge, the
  // link code of a computer that came up or left it at an edge, and the step has compose the
  // home watch in its place; the status reads the layout's sources from it.
  edge::EdgeHandle* edges = nullptr;
  // The locate ring, which the start has set up, the gate driver tells of a route that
  // ended and of input back home, the capture code and the guest route have show the ring, and
  // the step steps in its place.
  locate::LocateRing* locate = nullptr;
  // Another computer's keyboard and mouse here, which the link, gate, power, chord and
  // stop code hand the guest's events they see first, the step has keep the injector alive and
  // tick in their places, and the crossing code rescale.
  guest::GuestPart* guest = nullptr;
};

}  // namespace korvaned::engine
