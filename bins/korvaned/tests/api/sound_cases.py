"""The sound requests in order against one korvaned named base, with one computer paired (desk,
not connected): each case's request line, the exact answer, and the [audio] section that
korvaned.toml holds afterwards ("{AT}" stands for the choice's time, which must grow)."""


def line(body):
    return b'{"api":8,"build":"0.9.0","body":' + body + b'}\n'


def done(message):
    return line(b'{"kind":"done","message":"' + message + b'"}')


def failed(message, code, seat):
    return line(b'{"kind":"failed","message":"' + message + b'","said":{"code":"' + code +
                b'","args":{"seat":"' + seat + b'"}}}')


def audio(listen=None):
    text = ('[audio] # where the desk listens\nfollow = false # each on its own\nseat = "desk"\n'
            'mic = true # the headset\'s microphone\n')
    if listen:
        text += 'listen = "%s"\nlisten_at = {AT}\n' % listen
    return text


START = audio()
MIC_GOES = b"and the headset's microphone goes to the computer the keyboard is on"
UNKNOWN_MINI = failed(b"no paired computer is called mini: run `korvane peers` for the names",
                      b"peer_unknown", b"mini")
NOTHING_PLAYED = done(b"no other computer's sound was playing in the headset")

CASES = [
    {"name": "listen on each computer's own",
     "send": b'{"op":"listen"}',
     "answer": done(b"sound stays on each computer: the desk listens on each one's own speakers"),
     "audio": audio("own")},
    {"name": "listen through the headset, a seat given too",
     "send": b'{"op":"listen","seat":"desk","bluetooth":true}',
     "answer": done(b"the Bluetooth headset moves to the computer in use, and no sound crosses"),
     "audio": audio("bluetooth")},
    {"name": "listen on desk",
     "send": b'{"op":"listen","seat":"desk"}',
     "answer": done(b"the desk listens on desk: the sound of the computer in use plays there, " +
                    MIC_GOES),
     "audio": audio("desk")},
    {"name": "sound alone while the desk listens on desk",
     "send": b'{"op":"sound-only","from":"desk"}',
     "answer": failed(b"the desk listens on desk, not on this computer: choose its sound there",
                      b"sound_alone_elsewhere", b"desk"),
     "audio": audio("desk")},
    {"name": "listen on a computer nobody paired",
     "send": b'{"op":"listen","seat":"mini"}', "answer": UNKNOWN_MINI, "audio": audio("desk")},
    {"name": "listen on this computer",
     "send": b'{"op":"listen","seat":"base"}',
     "answer": done(b"the desk listens on base: the sound of the computer in use plays there, " +
                    MIC_GOES),
     "audio": audio("base")},
    {"name": "sound alone from a computer not connected",
     "send": b'{"op":"sound-only","from":"desk"}',
     "answer": failed(b"desk is not connected; is korvaned running there?",
                      b"sound_alone_offline", b"desk"),
     "audio": audio("base")},
    {"name": "sound alone from a computer nobody paired",
     "send": b'{"op":"sound-only","from":"mini"}', "answer": UNKNOWN_MINI, "audio": audio("base")},
    {"name": "sound alone from this computer stops it",
     "send": b'{"op":"sound-only","from":"base"}', "answer": NOTHING_PLAYED,
     "audio": audio("base")},
    {"name": "sound-stop with nothing playing",
     "send": b'{"op":"sound-stop"}', "answer": NOTHING_PLAYED, "audio": audio("base")},
]
