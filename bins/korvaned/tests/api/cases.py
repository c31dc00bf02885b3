"""Request lines and the exact answer bytes korvaned gives; its engine answers the peers request
of a computer with nothing paired at once with an empty list.

Each case: name; send (bytes); then: "shut" (end our side after sending, the default),
"keep" (keep it open and wait) or "close" (close at once, reading nothing); via: "socat" to
send through socat instead; answer: the whole answer expected (b"" for none);
not_before: seconds that must pass before the answer."""


def line(body):
    return b'{"api":8,"build":"0.9.0","body":' + body + b'}\n'


STATUS = b'{"api":8,"build":"0.9.0","body":{"op":"status"}}'
PEERS = b'{"api":8,"build":"0.9.0","body":{"op":"peers"}}'
NO_PEERS = line(b'{"kind":"peers","peers":[]}')
TOO_LONG = line(b'{"kind":"failed","message":"the request is longer than 65536 bytes"}')
VERSION_TAIL = b': restart korvaned (log out and in, or run `korvane autostart on` again)"}'

BAD_CODE = (b'{"kind":"failed","message":"a pairing code is six digits, as the other computer'
            b' shows it","said":{"code":"pair_bad_code","args":{}}}')
NO_SUCH_PEER = (b'{"kind":"failed","message":"no paired computer is called mini: run `korvane'
                b' peers` for the names","said":{"code":"peer_unknown","args":{"seat":"mini"}}}')

# The tests' korvaned is never given the machine's system bus, so BlueZ cannot be reached.
NO_BLUEZ = b'{"kind":"failed","message":"no system bus: No such file or directory"}'


def ask(body):
    return b'{"api":8,"build":"0.9.0","body":' + body + b'}\n'


def not_an_address(text):
    return (b'{"kind":"failed","message":"' + text + b' is not an address: give it as host:port,'
            b' as `korvane status` shows on that computer, for example 192.168.1.20:47400",'
            b'"said":{"code":"peer_bad_address","args":{"address":"' + text + b'"}}}')


CASES = [
    {"name": "a line of 65536 bytes is read",
     "send": PEERS + b" " * (65536 - len(PEERS) - 1) + b"\n", "then": "keep",
     "answer": NO_PEERS},
    {"name": "65537 bytes with a line feed are refused",
     "send": b" " * 65536 + b"\n", "then": "keep", "answer": TOO_LONG},
    {"name": "65537 bytes without a line feed are refused",
     "send": b"x" * 70000, "then": "keep", "answer": TOO_LONG},
    {"name": "a 0xFF byte",
     "send": b'{"api":8,"body":{"op":"status","x":"\xff"}}\n',
     "answer": line(b'{"kind":"failed","message":"the request is not UTF-8 text"}')},
    {"name": "a part of a line, then 5 s of silence",
     "send": b'{"api":8,', "then": "keep", "not_before": 4.5,
     "answer": line(b'{"kind":"failed","message":"the request did not arrive in time"}')},
    {"name": "a close without writing", "send": b"", "answer": b""},
    {"name": "a close before the answer", "send": STATUS + b"\n", "then": "close",
     "answer": b""},
    {"name": "two lines get one answer",
     "send": PEERS + b"\n" + PEERS + b"\n", "then": "keep", "answer": NO_PEERS},
    {"name": "api 7 with build 0.8.2",
     "send": b'{"api":7,"build":"0.8.2","body":null}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned is version 0.9.0 and this command'
                    b' is 0.8.2' + VERSION_TAIL)},
    {"name": "api 9 without build",
     "send": b'{"api":9,"body":{"op":"status"}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned is version 0.9.0 and this command'
                    b' is unknown' + VERSION_TAIL)},
    {"name": "api 9 with a bell and a cut build", "via": "socat",
     "send": b'{"api":9,"build":"1.0\\u0007-x' + b"y" * 100 + b'","body":0}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned is version 0.9.0 and this command'
                    b' is 1.0-x' + b"y" * 59 + VERSION_TAIL)},
    {"name": "not JSON",
     "send": b"status\n",
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request (parse'
                    b' error at line 1, column 1: syntax error while parsing value - invalid'
                    b' literal; last read: \'s\'): update korvane"}')},
    {"name": "api as a string",
     "send": b'{"api":"8","body":{"op":"status"}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request'
                    b' (invalid type: string \\"8\\", expected u32): update korvane"}')},
    {"name": "api 8.0",
     "send": b'{"api":8.0,"body":{"op":"status"}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request'
                    b' (invalid type: floating point `8.0`, expected u32): update korvane"}')},
    {"name": "api -1",
     "send": b'{"api":-1,"body":{"op":"status"}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request'
                    b' (invalid value: integer `-1`, expected u32): update korvane"}')},
    {"name": "api 4294967296",
     "send": b'{"api":4294967296,"body":{"op":"status"}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request'
                    b' (invalid value: integer `4294967296`, expected u32): update korvane"}')},
    {"name": "no body", "via": "socat",
     "send": b'{"api":8,"build":"0.9.0"}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request'
                    b' (missing field `body`): update korvane"}')},
    {"name": "a repeated envelope member",
     "send": b'{"api":8,"body":{"op":"status"},"body":{"op":"status"}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request'
                    b' (duplicate field `body`): update korvane"}')},
    {"name": "op Status",
     "send": b'{"api":8,"body":{"op":"Status"}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned 0.9.0 does not know that request'
                    b' (unknown variant `Status`, expected one of `status`, `pair-open`,'
                    b' `pair-join`, `pair-cancel`, `pair-confirm`, `pair-reject`, `peers`,'
                    b' `peer-forget`, `peer-address`, `move`, `home`, `panic`, `stop`,'
                    b' `clipboard`, `listen`, `audio`, `bluetooth`, `bluetooth-connect`,'
                    b' `bluetooth-disconnect`, `seat-pause`, `bluetooth-receiver`,'
                    b' `firewall-check`, `travel`, `sound-only`, `sound-stop`, `peer-volume`,'
                    b' `sound-follows`, `displays`, `layout`, `layout-mark-shared`, `edge-pause`,'
                    b' `files-send`, `files`, `files-pause`, `files-resume`, `files-cancel`,'
                    b' `game`, `locate`, `alias`, `lock`): update korvane on this computer"}')},
    {"name": "move without to",
     "send": b'{"api":8,"body":{"op":"move","travel":null}}\n',
     "answer": line(b'{"kind":"failed","message":"korvaned 0.9.0 does not know that request'
                    b' (missing field `to`): update korvane on this computer"}')},
    {"name": "trailing carriage return and spaces", "via": "socat",
     "send": PEERS + b" \t \r\n", "answer": NO_PEERS},
    {"name": "other trailing text",
     "send": STATUS + b" x\n",
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request (parse'
                    b' error at line 1, column 50: syntax error while parsing value - invalid'
                    b' literal; last read: \'\\"status\\"}} x\'; expected end of input):'
                    b' update korvane"}')},
    {"name": "deep nesting",
     "send": b'{"api":8,"body":{"op":"status","x":' + b"[" * 200 + b"]" * 200 + b"}}\n",
     "answer": line(b'{"kind":"failed","message":"korvaned could not read that request'
                    b' (recursion limit exceeded): update korvane"}')},
    {"name": "peers answers an empty list",
     "send": PEERS + b"\n", "then": "keep", "answer": NO_PEERS},
] + [
    # Requests of pairing, paired computers and switches, each answered at once.
    {"name": name, "send": ask(body), "answer": line(answer)} for name, body, answer in [
        ("pair-join with five digits", b'{"op":"pair-join","code":"12345","to":null}', BAD_CODE),
        ("pair-join with seven digits", b'{"op":"pair-join","code":"1234567","to":null}',
         BAD_CODE),
        ("pair-join with a letter", b'{"op":"pair-join","code":"12a456","to":null}', BAD_CODE),
        ("pair-join with Arabic-Indic digits",
         b'{"op":"pair-join","code":"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6",'
         b'"to":null}', BAD_CODE),
        ("pair-join to no address", b'{"op":"pair-join","code":"123456","to":"somewhere"}',
         not_an_address(b"somewhere")),
        ("pair-confirm without the space", b'{"op":"pair-confirm","check":"12345678"}',
         b'{"kind":"failed","message":"no computer waits with the check code 12345678: it was'
         b' confirmed, turned down or forgotten already. Pair again if it is not listed",'
         b'"said":{"code":"pair_check_gone","args":{}}}'),
        ("pair-reject without a waiting computer", b'{"op":"pair-reject","check":"1234 5678"}',
         b'{"kind":"done","message":"no computer waits with that check code: nothing was'
         b' paired"}'),
        ("pair-cancel without a window", b'{"op":"pair-cancel"}',
         b'{"kind":"done","message":"the pairing window is closed"}'),
        ("peer-forget home", b'{"op":"peer-forget","name":"home"}',
         b'{"kind":"failed","message":"home cannot be a seat name: the command line uses that'
         b' word","said":{"code":"peer_unknown","args":{"seat":"home"}}}'),
        ("peer-forget with capitals and a space", b'{"op":"peer-forget","name":"My PC"}',
         b'{"kind":"failed","message":"My PC cannot be a seat name: use 1 to 32 lowercase'
         b' letters, digits and \'-\', starting with a letter or digit","said":{"code":'
         b'"peer_unknown","args":{"seat":"My PC"}}}'),
        ("peer-forget of no paired computer", b'{"op":"peer-forget","name":"mini"}',
         NO_SUCH_PEER),
        ("peer-address of no paired computer",
         b'{"op":"peer-address","name":"mini","address":"10.0.0.2:47400"}', NO_SUCH_PEER),
        ("peer-address to no address", b'{"op":"peer-address","name":"mini","address":"x:y"}',
         not_an_address(b"x:y")),
        ("seat-pause of no paired computer", b'{"op":"seat-pause","name":"Mini","paused":true}',
         b'{"kind":"failed","message":"no paired computer is called Mini","said":{"code":'
         b'"peer_unknown","args":{"seat":"Mini"}}}'),
        ("firewall-check without a watcher", b'{"op":"firewall-check"}',
         b'{"kind":"done","message":"this computer\'s firewall is not korvaned\'s to look at"}'),
        # File transfer runs beside the link: an empty list, an unknown computer, no such
        # transfer.
        ("files with no transfers", b'{"op":"files"}', b'{"kind":"files","transfers":[]}'),
        ("files-send to a computer that is not paired",
         b'{"op":"files-send","to":"mini","paths":["relative"]}',
         b'{"kind":"failed","message":"no computer named mini is paired with this one",'
         b'"said":{"code":"peer_unknown","args":{"seat":"mini"}}}'),
    ] + [
        ("files-%s of no such transfer" % verb, b'{"op":"files-%s","id":"x"}' % verb.encode(),
         b'{"kind":"failed","message":"no such transfer",'
         b'"said":{"code":"files_no_transfer","args":{}}}')
        for verb in ("pause", "resume", "cancel")
    ] + [
        # The Bluetooth thread answers under the request's number, through the engine's waiter.
        ("bluetooth-connect through the Bluetooth thread",
         b'{"op":"bluetooth-connect","device":"AA:BB:CC:DD:EE:FF"}', NO_BLUEZ),
        ("bluetooth-disconnect through the Bluetooth thread",
         b'{"op":"bluetooth-disconnect","device":"phone"}', NO_BLUEZ),
    ]
]

