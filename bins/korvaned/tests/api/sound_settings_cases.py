"""The travel, audio, peer-volume and sound-follows requests in order against one korvaned named
base, with one computer paired (desk, not connected): each case's request line, the exact
answer, and korvaned.toml's text from its [audio] header on afterwards ("{AT}" stands for the
listen choice's time). A case with "lock" runs while the settings folder cannot be written; a
case with "status" asks for the status and compares those of its members."""


def line(body):
    return b'{"api":8,"build":"0.9.0","body":' + body + b'}\n'


def done(message):
    return line(b'{"kind":"done","message":"' + message + b'"}')


def failed(message, code=None, words=b""):
    if code is None:
        return line(b'{"kind":"failed","message":"' + message + b'"}')
    return line(b'{"kind":"failed","message":"' + message + b'","said":{"code":"' + code +
                b'","args":{' + words + b'}}}')


def travel(keyboard, mouse, sound, mic, monitor):
    def word(on):
        return b"true" if on else b"false"
    return (b'{"op":"travel","keyboard":' + word(keyboard) + b',"mouse":' + word(mouse) +
            b',"sound":' + word(sound) + b',"mic":' + word(mic) + b',"monitor":' +
            word(monitor) + b'}')


def settings(mic=None, listen=None, travel=None, monitor=None, peers=None, follows=None):
    """The file from [audio] on: korvaned rewrites the lines it changes and adds what is new;
    `mic` none is the line as it began."""
    text = '[audio] # where the desk listens\nfollow = false # each on its own\nseat = "desk"\n'
    text += "mic = true # the headset's microphone\n" if mic is None else "mic = %s\n" % mic
    if listen:
        text += 'listen = "%s"\nlisten_at = {AT}\n' % listen
    if follows:
        text += 'sound_follows = "%s"\n' % follows
    if travel:
        text += '\n[travel]\nkeyboard = %s\nmouse = %s\n' % travel
    if monitor:
        text += '\n[monitor]\nfollow = %s\n' % monitor
    if peers:
        text += peers
    return text


START = settings()
UNKNOWN_MINI = failed(b"no paired computer is called mini: run `korvane peers` for the names",
                      b"peer_unknown", b'"seat":"mini"')
# No monitor is set up for this computer, so the monitor cannot go along and nothing is saved.
NO_MONITOR = failed(b"the monitor cannot travel yet: the monitor config has no monitor yet: pick "
                    b"it and each computer's input in Settings, Monitor; set it up in Settings, "
                    b"Monitor", b"monitor_config_empty")
MIC_GOES = b"and the headset's microphone goes to the computer the keyboard is on"

OFF = ("false", "false")
BOTH = ("true", "true")
PEER_100 = '\n[audio.peers.desk]\nvolume = 100\nmuted = false\n'
PEER_MUTED = '\n[audio.peers.desk]\nvolume = 40\nmuted = true\n'

CASES = [
    {"name": "travel with everything off",
     "send": travel(False, False, False, False, False),
     "answer": done(b"a switch moves nothing: turn on the keyboard, the mouse, sound or the "
                    b"monitor"),
     "settings": settings(mic="false", travel=OFF, monitor="false")},
    {"name": "travel with keyboard, monitor, sound and mic, and no monitor set up",
     "send": travel(True, False, True, True, True),
     "answer": NO_MONITOR,
     "settings": settings(mic="false", travel=OFF, monitor="false")},
    {"name": "travel with mouse and monitor, and no monitor set up",
     "send": travel(False, True, False, False, True),
     "answer": NO_MONITOR,
     "settings": settings(mic="false", travel=OFF, monitor="false")},
    {"name": "travel with sound only",
     "send": travel(False, False, True, False, False),
     "answer": done(b"a switch moves only the sound to the headset"),
     "settings": settings(mic="false", listen="desk", travel=OFF, monitor="false")},
    {"name": "status after sound only",
     "send": b'{"op":"status"}',
     "status": {"travel": {"keyboard": False, "mouse": False, "sound": True, "mic": False,
                           "monitor": False},
                "audio.listen": {"seat": "desk", "own": False, "bluetooth": False,
                                 "chosen": True},
                "audio.follow": True, "audio.mic": False, "audio.now": {"state": "idle"},
                "devices.sound_from": None, "devices.mic_to": None},
     "settings": settings(mic="false", listen="desk", travel=OFF, monitor="false")},
    {"name": "travel with keyboard and mouse, sound and mic",
     "send": travel(True, True, True, True, False),
     "answer": done(b"a switch moves keyboard and mouse, the sound, and the headset's "
                    b"microphone"),
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false")},
    {"name": "travel while the file cannot be written", "lock": True,
     "send": travel(True, True, False, False, False),
     "answer": failed(b"what a switch moves could not be saved: WHY", b"settings_not_saved",
                      b'"why":"WHY"'),
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false")},
    {"name": "status after a travel not saved",
     "send": b'{"op":"status"}',
     "status": {"travel": {"keyboard": True, "mouse": True, "sound": True, "mic": True,
                           "monitor": False},
                "audio.mic": True},
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false")},
    {"name": "volume 100",
     "send": b'{"op":"peer-volume","name":"desk","volume":100,"muted":false}',
     "answer": done(b"desk's sound plays at 100 in this headset"),
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false", peers=PEER_100)},
    {"name": "volume 101",
     "send": b'{"op":"peer-volume","name":"desk","volume":101,"muted":false}',
     "answer": failed(b"a volume is 0 to 100, not 101"),
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false", peers=PEER_100)},
    {"name": "volume of a computer nobody paired",
     "send": b'{"op":"peer-volume","name":"mini","volume":50,"muted":false}',
     "answer": UNKNOWN_MINI,
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false", peers=PEER_100)},
    {"name": "volume of this computer",
     "send": b'{"op":"peer-volume","name":"base","volume":50,"muted":false}',
     "answer": failed(b"no paired computer is called base: run `korvane peers` for the names",
                      b"peer_unknown", b'"seat":"base"'),
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false", peers=PEER_100)},
    {"name": "muted",
     "send": b'{"op":"peer-volume","name":"desk","volume":40,"muted":true}',
     "answer": done(b"desk's sound is muted in this headset"),
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false", peers=PEER_MUTED)},
    {"name": "volume while the file cannot be written", "lock": True,
     "send": b'{"op":"peer-volume","name":"desk","volume":70,"muted":false}',
     "answer": failed(b"the volume could not be saved: WHY", b"settings_not_saved",
                      b'"why":"WHY"'),
     "settings": settings(mic="true", listen="desk", travel=BOTH, monitor="false", peers=PEER_MUTED)},
    {"name": "sound follows the last input",
     "send": b'{"op":"sound-follows","mode":"last_input"}',
     "answer": done(b"sound comes to the headset from the computer used last, while no switch "
                    b"carries it"),
     "settings": settings(mic="true", listen="desk", follows="last_input", travel=BOTH, monitor="false",
                          peers=PEER_MUTED)},
    {"name": "sound follows while the file cannot be written", "lock": True,
     "send": b'{"op":"sound-follows","mode":"route"}',
     "answer": failed(b"where sound comes from could not be saved: WHY", b"settings_not_saved",
                      b'"why":"WHY"'),
     "settings": settings(mic="true", listen="desk", follows="last_input", travel=BOTH, monitor="false",
                          peers=PEER_MUTED)},
    {"name": "status after sound follows not saved",
     "send": b'{"op":"status"}',
     "status": {"sound_follows": "last_input"},
     "settings": settings(mic="true", listen="desk", follows="last_input", travel=BOTH, monitor="false",
                          peers=PEER_MUTED)},
    {"name": "sound follows a switch",
     "send": b'{"op":"sound-follows","mode":"route"}',
     "answer": done(b"sound comes to the headset with a switch, or when chosen alone"),
     "settings": settings(mic="true", listen="desk", follows="route", travel=BOTH, monitor="false",
                          peers=PEER_MUTED)},
    {"name": "audio on a computer nobody paired",
     "send": b'{"op":"audio","follow":true,"seat":"mini","mic":false}',
     "answer": UNKNOWN_MINI,
     "settings": settings(mic="true", listen="desk", follows="route", travel=BOTH, monitor="false",
                          peers=PEER_MUTED)},
    {"name": "audio repeating the choice and the microphone",
     "send": b'{"op":"audio","follow":true,"seat":"desk","mic":true}',
     "answer": done(b"the desk listens on desk: the sound of the computer in use plays there, " +
                    MIC_GOES),
     "settings": settings(mic="true", listen="desk", follows="route", travel=BOTH, monitor="false",
                          peers=PEER_MUTED)},
    {"name": "audio while the file cannot be written", "lock": True,
     "send": b'{"op":"audio","follow":true,"seat":"desk","mic":false}',
     "answer": failed(b"the sound settings could not be saved: WHY", b"settings_not_saved",
                      b'"why":"WHY"'),
     "settings": settings(mic="true", listen="desk", follows="route", travel=BOTH, monitor="false",
                          peers=PEER_MUTED)},
    {"name": "audio without follow ignores the seat",
     "send": b'{"op":"audio","follow":false,"seat":"desk","mic":false}',
     "answer": done(b"sound stays on each computer: the desk listens on each one's own speakers"),
     "settings": settings(mic="false", listen="own", follows="route", travel=BOTH,
                          monitor="false", peers=PEER_MUTED)},
    {"name": "status with each listening on its own",
     "send": b'{"op":"status"}',
     "status": {"travel": {"keyboard": True, "mouse": True, "sound": False, "mic": False,
                           "monitor": False},
                "audio.listen": {"seat": None, "own": True, "bluetooth": False,
                                 "chosen": True},
                "audio.follow": False},
     "settings": settings(mic="false", listen="own", follows="route", travel=BOTH,
                          monitor="false", peers=PEER_MUTED)},
    {"name": "audio on this computer",
     "send": b'{"op":"audio","follow":true,"seat":"base","mic":false}',
     "answer": done(b"the desk listens on base: the sound of the computer in use plays there, "
                    b"and the headset's microphone stays ([audio] mic is off)"),
     "settings": settings(mic="false", listen="base", follows="route", travel=BOTH,
                          monitor="false", peers=PEER_MUTED)},
]
