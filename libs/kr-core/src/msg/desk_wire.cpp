#include "msg/desk_wire.hpp"

namespace kr_core::msg::wire {

namespace {

using proto::field;
using proto::kPacked;
using proto::message_field;
using proto::Type;

constexpr proto::FieldDesc kDisplay[] = {
    field<&DisplayW::id, Type::Uint32>(1, "id"),
    field<&DisplayW::name, Type::String>(2, "name"),
    field<&DisplayW::x, Type::Sint32>(3, "x"),
    field<&DisplayW::y, Type::Sint32>(4, "y"),
    field<&DisplayW::w, Type::Uint32>(5, "w"),
    field<&DisplayW::h, Type::Uint32>(6, "h"),
    field<&DisplayW::scale, Type::Uint32>(7, "scale"),
    field<&DisplayW::mm_w, Type::Uint32>(8, "mm_w"),
    field<&DisplayW::mm_h, Type::Uint32>(9, "mm_h"),
    field<&DisplayW::builtin, Type::Bool>(10, "builtin"),
    field<&DisplayW::panel, Type::String>(11, "panel"),
    field<&DisplayW::connector, Type::Uint32>(12, "connector"),
    field<&DisplayW::vendor, Type::String>(13, "vendor"),
    field<&DisplayW::product, Type::Uint32>(14, "product"),
    field<&DisplayW::model, Type::String>(15, "model"),
};
constexpr proto::FieldDesc kDisplays[] = {
    field<&DisplaysW::physical, Type::Bool>(1, "physical"),
    message_field<&DisplaysW::displays>(2, "displays", DisplayW::desc),
};
constexpr proto::FieldDesc kEdgePoint[] = {
    field<&EdgePointW::display, Type::Uint32>(1, "display"),
    field<&EdgePointW::side, Type::Uint32>(2, "side"),
    field<&EdgePointW::along, Type::Uint32>(3, "along"),
};
constexpr proto::FieldDesc kEdgeSpan[] = {
    field<&EdgeSpanW::display, Type::Uint32>(1, "display"),
    field<&EdgeSpanW::side, Type::Uint32>(2, "side"),
    field<&EdgeSpanW::from, Type::Uint32>(3, "from"),
    field<&EdgeSpanW::to, Type::Uint32>(4, "to"),
    field<&EdgeSpanW::firm, Type::Bool>(5, "firm"),
    field<&EdgeSpanW::corner, Type::Bool>(6, "corner"),
};
constexpr proto::FieldDesc kEdgeRoute[] = {
    field<&EdgeRouteW::epoch, Type::Uint64>(1, "epoch"),
    message_field<&EdgeRouteW::entry>(2, "entry", EdgePointW::desc),
    message_field<&EdgeRouteW::exits>(3, "exits", EdgeSpanW::desc),
    field<&EdgeRouteW::hidden, Type::Uint32>(4, "hidden", kPacked),
};
constexpr proto::FieldDesc kEdgeOut[] = {
    field<&EdgeOutW::epoch, Type::Uint64>(1, "epoch"),
    message_field<&EdgeOutW::at>(2, "at", EdgePointW::desc),
};
constexpr proto::FieldDesc kPlace[] = {
    field<&PlaceW::x, Type::Sint32>(1, "x"),
    field<&PlaceW::y, Type::Sint32>(2, "y"),
};
constexpr proto::FieldDesc kSize[] = {
    field<&SizeW::w, Type::Uint32>(1, "w"),
    field<&SizeW::h, Type::Uint32>(2, "h"),
};
constexpr proto::FieldDesc kDeskSeat[] = {
    field<&DeskSeatW::id, Type::Bytes>(1, "id"),
    field<&DeskSeatW::name, Type::String>(2, "name"),
    field<&DeskSeatW::platform, Type::String>(3, "platform"),
    message_field<&DeskSeatW::at>(4, "at", PlaceW::desc),
    message_field<&DeskSeatW::size>(5, "size", SizeW::desc),
};
constexpr proto::FieldDesc kDesk[] = {
    message_field<&DeskW::at>(1, "at", PlaceW::desc),
    message_field<&DeskW::seats>(2, "seats", DeskSeatW::desc),
};
constexpr proto::FieldDesc kAlias[] = {
    field<&AliasW::seat, Type::String>(1, "seat"),
    field<&AliasW::alias, Type::String>(2, "alias"),
};
constexpr proto::FieldDesc kAliases[] = {
    field<&AliasesW::at, Type::Uint64>(1, "at"),
    message_field<&AliasesW::seats>(2, "seats", AliasW::desc),
};
constexpr proto::FieldDesc kLock[] = {
    field<&LockW::id, Type::Uint32>(1, "id"),
};
constexpr proto::FieldDesc kLockState[] = {
    field<&LockStateW::reply, Type::Uint32>(1, "reply"),
    field<&LockStateW::detail, Type::String>(2, "detail"),
    field<&LockStateW::id, Type::Uint32>(3, "id"),
};
constexpr proto::FieldDesc kGame[] = {
    field<&GameW::on, Type::Bool>(1, "on"),
    field<&GameW::at, Type::Uint64>(2, "at"),
};

}  // namespace

const proto::MessageDesc DisplayW::desc{"DisplayW", kDisplay};
const proto::MessageDesc DisplaysW::desc{"DisplaysW", kDisplays};
const proto::MessageDesc EdgePointW::desc{"EdgePointW", kEdgePoint};
const proto::MessageDesc EdgeSpanW::desc{"EdgeSpanW", kEdgeSpan};
const proto::MessageDesc EdgeRouteW::desc{"EdgeRouteW", kEdgeRoute};
const proto::MessageDesc EdgeOutW::desc{"EdgeOutW", kEdgeOut};
const proto::MessageDesc PlaceW::desc{"PlaceW", kPlace};
const proto::MessageDesc SizeW::desc{"SizeW", kSize};
const proto::MessageDesc DeskSeatW::desc{"DeskSeatW", kDeskSeat};
const proto::MessageDesc DeskW::desc{"DeskW", kDesk};
const proto::MessageDesc AliasW::desc{"AliasW", kAlias};
const proto::MessageDesc AliasesW::desc{"AliasesW", kAliases};
const proto::MessageDesc LockW::desc{"LockW", kLock};
const proto::MessageDesc LockStateW::desc{"LockStateW", kLockState};
const proto::MessageDesc GameW::desc{"GameW", kGame};

}  // namespace kr_core::msg::wire
