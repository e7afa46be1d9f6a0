"""A WebSocket server built on Python's websockets package, for the platform
client's tests against a server that no one here wrote. It listens on
127.0.0.1 and on ::1 (when the machine has it) and prints "PORT6 <n>" (or
"PORT6 0") and then "PORT <n>". The request path picks the behaviour:

  /echo              answers every message with itself
  /fragments         sends fragmented messages through the package's own API,
                     then raw: a text split inside a UTF-8 character and a
                     binary message with a ping between its fragments
  /close/<n>         closes with code 4000 and a reason of n bytes
  /raw/<name>        writes one faulty frame (see FAULTS) after the upgrade

A query after the path is allowed and ignored. Every connection logs
"PATH <request target>" and, when it ends, "CLIENT-CLOSE <request target>
<code> <reason>" with the close frame the client sent (1006 when the client
dropped the connection without one)."""

import asyncio
import sys

import websockets


def log(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def frame(first, payload, masked=False):
    n = len(payload)
    head = bytes([first])
    mask_bit = 0x80 if masked else 0
    if n < 126:
        head += bytes([mask_bit | n])
    elif n < 65536:
        head += bytes([mask_bit | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([mask_bit | 127]) + n.to_bytes(8, "big")
    if masked:
        key = b"\x01\x02\x03\x04"
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        head += key
    return head + payload


FAULTS = {
    "masked": frame(0x81, b"hi", masked=True),
    "rsv1": frame(0xC1, b"hi"),
    "rsv3": frame(0x92, b"hi"),
    "opcode3": frame(0x83, b""),
    "opcode11": frame(0x8B, b""),
    "badutf8": frame(0x81, b"\xff\xfe"),
    "surrogate": frame(0x81, b"\xed\xa0\x80"),
    "overlong": frame(0x81, b"\xc0\xaf"),
    "badutf8-fragmented": frame(0x01, b"ok") + frame(0x80, b"\xe2\x82"),
    "bigping": frame(0x89, b"p" * 126),
    "fragmented-ping": frame(0x09, b"p"),
    "orphan-continuation": frame(0x80, b"hi"),
    "interleaved-data": frame(0x01, b"a") + frame(0x81, b"b"),
    "close-one-byte": frame(0x88, b"\x03"),
    "close-code-999": frame(0x88, (999).to_bytes(2, "big")),
    "close-bad-reason": frame(0x88, (4000).to_bytes(2, "big") + b"\xff"),
}


async def handler(ws, path=None):
    target = ws.path
    log("PATH", target)
    path = target.split("?", 1)[0]
    try:
        if path == "/echo":
            async for message in ws:
                await ws.send(message)
        elif path == "/fragments":
            await ws.send(["frag", "mented ", "text"])
            await ws.send([b"\x00\x01", b"", b"\x02\x03"])
            # Raw frames: "wö" split inside the two bytes of "ö", then a
            # binary message with a ping between its two fragments.
            ws.transport.write(frame(0x01, b"w\xc3") + frame(0x80, b"\xb6"))
            ws.transport.write(frame(0x02, b"ab") + frame(0x89, b"mid") + frame(0x80, b"cd"))
            await ws.send("done")
            async for _ in ws:
                pass
        elif path.startswith("/close/"):
            n = int(path.split("/")[2])
            await ws.close(4000, ("r" * n))
        elif path.startswith("/raw/"):
            ws.transport.write(FAULTS[path.split("/")[2]])
            async for _ in ws:
                pass
    except websockets.ConnectionClosed:
        pass
    await ws.wait_closed()
    log("CLIENT-CLOSE", target, ws.close_code, ws.close_reason)


async def main():
    # Pings of the package's own would only add frames to the tests.
    opts = dict(ping_interval=None, max_size=None, compression=None)
    port6 = 0
    try:
        server6 = await websockets.serve(handler, "::1", 0, **opts)
        port6 = server6.sockets[0].getsockname()[1]
    except OSError:
        pass
    server = await websockets.serve(handler, "127.0.0.1", 0, **opts)
    log("PORT6", port6)
    log("PORT", server.sockets[0].getsockname()[1])
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
