"""The other side of the wire for the control-message cross-check, with python3-protobuf.

  crosscheck.py PB_DIR write DIR    writes CASE.bin (an Envelope) for every case below
  crosscheck.py PB_DIR read DIR     reads CASE.bin for every case and compares it with the case
  crosscheck.py PB_DIR refuse DIR   every MESSAGE.NAME.bin in DIR must fail to parse as MESSAGE

Exits 1 and names every mismatch when a check fails.
"""
import os
import sys

sys.path.insert(0, sys.argv[1])
import control_pb2 as pb  # noqa: E402
from google.protobuf.message import DecodeError  # noqa: E402


def span(**fields):
    # "from" is a python keyword, so the spans are built from a dict.
    return pb.EdgeSpanW(**fields)


CASES = {
    "hello": (1, pb.HelloW(proto_min=1, proto_max=3, features=["input.keys.v1", "", "files.v1"],
                           platform="linux", app_version="0.9.0", seat_name="desk-1",
                           panic=pb.ChordW(mods=11, page=7, id=0x29))),
    "hello_bare": (1, pb.HelloW(platform="other")),
    "unsupported": (2, pb.UnsupportedW(msg_type=99)),
    "prepare": (3, pb.PrepareW(epoch=42, home_code=0, pointer_accelerated=True, devices=0x104)),
    "prepare_bare": (3, pb.PrepareW(devices=3)),
    "ready": (4, pb.ReadyW(epoch=7, repeat_needed=True, hi_res_scroll=True)),
    "refusal": (5, pb.RefusalW(epoch=8, reason=7, detail="held")),
    "refusal_cannot_type": (5, pb.RefusalW(epoch=8, reason=5)),
    "activate": (6, pb.ActivateW(epoch=2**64 - 1, caps_lock=True, num_lock=True)),
    "active": (7, pb.EpochW(epoch=1)),
    "release": (8, pb.EpochW(epoch=2)),
    "released": (9, pb.EpochW(epoch=3)),
    "abort": (10, pb.AbortW(epoch=3, reason=6)),
    "panel_write": (11, pb.PanelWriteW(epoch=4, code=255)),
    "panel_written": (12, pb.PanelWrittenW(epoch=4, outcome=4)),
    "audio_start": (13, pb.AudioStartW(epoch=5, mic=True, alone=True)),
    "audio_state": (14, pb.AudioStateW(epoch=5, reply=5, mic=True, detail="no device \u00e9")),
    "audio_stop": (15, pb.EpochW(epoch=4)),
    "idle_ask": (16, pb.EmptyW()),
    "idle_zero": (17, pb.IdleW(idle_ms=0)),
    "idle_unknown": (17, pb.IdleW()),
    "idle_max": (17, pb.IdleW(idle_ms=2**32 - 1)),
    "listen_own": (18, pb.ListenW(own=True, at=10)),
    "listen_bluetooth": (18, pb.ListenW(bluetooth=True, at=11)),
    "listen_seat": (18, pb.ListenW(seat="studio", at=12)),
    "listen_none": (18, pb.ListenW(at=13)),
    "in_use": (19, pb.InUseW(seat=bytes(range(1, 33)), mic=True)),
    "headset_take": (20, pb.HeadsetTakeW(epoch=7, address=0x010203040506)),
    "headset_state": (21, pb.HeadsetStateW(epoch=7, reply=3, detail="busy")),
    "gesture": (24, pb.GestureW(epoch=6, gesture=1)),
    "displays": (25, pb.DisplaysW(physical=True, displays=[
        pb.DisplayW(id=3, name="Studio Display", x=-1920, y=-5, w=1920, h=1080, scale=150,
                    mm_w=597, mm_h=336, builtin=True, panel="", connector=6, vendor="ABC",
                    product=0xA0, model="X27"),
        pb.DisplayW(id=4, x=1048576, y=-1048576, w=2560, h=1440, scale=100, connector=1),
    ])),
    "displays_none": (25, pb.DisplaysW()),
    "edge_route": (26, pb.EdgeRouteW(
        epoch=5, entry=pb.EdgePointW(display=3, side=4, along=65536),
        exits=[span(display=3, side=1, to=65536),
               span(display=4, side=3, to=10, firm=True, **{"from": 10}),
               span(display=4, side=2, to=1, firm=True, corner=True)],
        hidden=[7, 0, 2**32 - 1])),
    "edge_out": (27, pb.EdgeOutW(epoch=6, at=pb.EdgePointW(side=1))),
    "desk": (28, pb.DeskW(at=pb.PlaceW(x=-1000000, y=1000000), seats=[
        pb.DeskSeatW(id=bytes(range(0, 32)), name="alpha", platform="macos",
                     at=pb.PlaceW(x=1, y=-1), size=pb.SizeW(w=1, h=1000000)),
        pb.DeskSeatW(id=bytes(range(100, 132)), name="beta", platform="other"),
    ])),
    "aliases": (29, pb.AliasesW(at=77, seats=[pb.AliasW(seat="alpha", alias=" the big one "),
                                              pb.AliasW(seat="beta", alias="laptop")])),
    "lock": (30, pb.LockW(id=2**32 - 1)),
    "lock_state": (31, pb.LockStateW(reply=4, detail="slow", id=9)),
    "game": (34, pb.GameW(on=True, at=123456789)),
    "game_off": (34, pb.GameW()),
}


def write(folder):
    for name, (kind, message) in CASES.items():
        envelope = pb.Envelope(kind=kind, body=message.SerializeToString())
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(envelope.SerializeToString())
    return []


def read(folder):
    faults = []
    for name, (kind, want) in CASES.items():
        with open(os.path.join(folder, name + ".bin"), "rb") as f:
            envelope = pb.Envelope.FromString(f.read())
        got = type(want).FromString(envelope.body)
        if envelope.kind != kind:
            faults.append(f"{name}: kind {envelope.kind}, want {kind}")
        if got != want:
            faults.append(f"{name}: got {got} want {want}".replace("\n", " "))
    return faults


def refuse(folder):
    faults = []
    for file in sorted(os.listdir(folder)):
        message = file.split(".")[0]
        with open(os.path.join(folder, file), "rb") as f:
            data = f.read()
        try:
            getattr(pb, message).FromString(data)
            faults.append(f"{file}: parsed")
        except DecodeError:
            pass
    return faults


if __name__ == "__main__":
    faults = {"write": write, "read": read, "refuse": refuse}[sys.argv[2]](sys.argv[3])
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
