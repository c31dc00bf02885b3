"""Request lines and the exact answer bytes korvaned gives; its engine answers the status request
at once that it is not built yet.

Each case: name; send (bytes); then: "shut" (end our side after sending, the default),
"keep" (keep it open and wait) or "close" (close at once, reading nothing); via: "socat" to
send through socat instead; answer: the whole answer expected (b"" for none);
not_before: seconds that must pass before the answer."""


def line(body):
    return b'{"api":8,"build":"0.9.0","body":' + body + b'}\n'


STATUS = b'{"api":8,"build":"0.9.0","body":{"op":"status"}}'
STATUS_NOT_YET = line(b'{"kind":"failed","message":"the status request is not built yet in this'
                      b' version of korvane (work package 24)"}')
TOO_LONG = line(b'{"kind":"failed","message":"the request is longer than 65536 bytes"}')
VERSION_TAIL = b': restart korvaned (log out and in, or run `korvane autostart on` again)"}'

CASES = [
    {"name": "a line of 65536 bytes is read",
     "send": STATUS + b" " * (65536 - len(STATUS) - 1) + b"\n", "then": "keep",
     "answer": STATUS_NOT_YET},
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
     "send": STATUS + b"\n" + STATUS + b"\n", "then": "keep", "answer": STATUS_NOT_YET},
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
     "send": STATUS + b" \t \r\n", "answer": STATUS_NOT_YET},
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
    {"name": "status answers that it is not built yet",
     "send": STATUS + b"\n", "then": "keep", "answer": STATUS_NOT_YET},
]
