"""The gateway's peers: a browser, a scripted guacd, and a sender of commands.

Nothing here shares code with the gateway, so that its framing is read by an independent party.
"""

import asyncio
import collections
import contextlib
import inspect
import os
import socket
import sqlite3
import ssl
import struct
import time

import websockets

PACKAGE = "/var/packages/TunvexServer"
DATABASE = PACKAGE + "/etc/db/vosktunvex.db"
TOOL = PACKAGE + "/target/tool/vosktunvextool"
SOCKETS = PACKAGE + "/target/var/run/"
NOP = b"3.nop;"
AUTH_READY = b"10.auth_ready;"

GUACD_ARGS = os.path.join(os.path.dirname(__file__), "..", "support", "guacd")


def guacd_names(build):
    """The parameter names of guacd 1.6.0's "args" for one protocol and build."""
    with open(os.path.join(GUACD_ARGS, build + ".args"), encoding="utf-8") as args:
        elements, text = [], args.read().strip()
        while text:
            length, _, text = text.partition(".")
            elements.append(text[:int(length)])
            text = text[int(length) + 1:]
    assert elements[:2] == ["args", "VERSION_1_5_0"], elements[:2]
    return elements[2:]


VNC, RDP = guacd_names("vnc"), guacd_names("rdp")
# As a guacd built with SSH support lists them.
WITH_SFTP = {"vnc": guacd_names("vnc-ssh"), "rdp": guacd_names("rdp-ssh")}
SFTP = [name for name in WITH_SFTP["rdp"] if name not in RDP]
# With guacd's SSH agent too, whose parameter the gateway does not know.
SSH = guacd_names("ssh")
SSH.insert(SSH.index("public-key") + 1, "enable-agent")
NAMES = {"vnc": VNC, "rdp": RDP, "ssh": SSH}
# Of the saved connections that are not RDP.
PROTOCOLS = {"shell": "ssh", "screen": "vnc", "rebind": "ssh", "flip": "ssh"}

TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
TLS.check_hostname = False
TLS.load_verify_locations(PACKAGE + "/etc/certificate/default_ca.crt")


def address(host):
    """What guacd gets in place of a saved host: its address, as the device's hosts file has it."""
    return socket.gethostbyname(host)


def encode(*elements):
    return (",".join(f"{len(text)}.{text}" for text in elements) + ";").encode()


def blobs(megabytes):
    """Instructions that never repeat."""
    return b"".join(encode("blob", "é", os.urandom(4096).hex()) for _ in range(megabytes * 128))


def expect(actual, expected):
    if isinstance(expected, bytes) and len(expected) > 1000:
        actual, expected = ((len(data), hash(bytes(data))) for data in (actual, expected))
    assert actual == expected, f"{actual!r:.500} instead of {expected!r:.500}"


# As long as the C++ tests' Eventually waits, for what the gateway does at once.
UNTIL_BOUND = 30


async def until(condition):
    """Polls `condition`, which may be a coroutine function, for UNTIL_BOUND seconds at most."""
    deadline = time.monotonic() + UNTIL_BOUND
    while True:
        met = condition()
        if inspect.isawaitable(met):
            met = await met
        if met:
            return
        assert time.monotonic() < deadline, "waited in vain"
        await asyncio.sleep(0.01)


def query(statement):
    with contextlib.closing(sqlite3.connect(DATABASE, timeout=30, isolation_level=None)) as db:
        return db.execute(statement).fetchall()


@contextlib.contextmanager
def locked_database():
    with contextlib.closing(sqlite3.connect(DATABASE, timeout=30, isolation_level=None)) as db:
        db.execute("BEGIN IMMEDIATE")
        yield


def open_rows():
    return query("SELECT count(*) FROM connectivity WHERE time_stop = 9223372036854775807")[0][0]


def logged(text):
    with open("/var/log/messages", errors="replace") as log:
        return text in log.read()


async def browse(cookie="tunvex_id=alice-1", arguments="ID=desk", origin=None):
    return await websockets.connect(
        f"wss://127.0.0.1:9489/?{arguments}", ssl=TLS, subprotocols=["voskrdp"],
        extra_headers={"Cookie": cookie} if cookie else {}, origin=origin,
        ping_interval=None, max_queue=4, open_timeout=60)


async def receive(browser, count):
    data = bytearray()
    while len(data) < count:
        data += await browser.recv()
    return bytes(data)


async def receive_to_end(browser):
    data = bytearray()
    with contextlib.suppress(websockets.ConnectionClosed):
        while True:
            data += await browser.recv()
    return bytes(data)


class Link:
    """guacd's end of one session."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    async def instruction(self):
        """The next one's elements; None at the end of the stream."""
        elements = []
        with contextlib.suppress(asyncio.IncompleteReadError, ConnectionError):
            while True:
                length = int((await self.reader.readuntil(b"."))[:-1])
                value = b""
                while (missing := length - len(value.decode(errors="ignore"))) > 0:
                    value += await self.reader.readexactly(missing)
                elements.append(value.decode())
                terminator = await self.reader.readexactly(1)
                assert terminator in b",;", f"wrong length in {elements!r:.500}"
                if terminator == b";":
                    return elements
        return None

    async def input(self):
        """The next instruction that is no keep-alive."""
        while (instruction := await self.instruction()) == ["nop"]:
            pass
        return instruction

    async def expect_input(self, expected):
        data = bytearray()
        while len(data) < len(expected):
            data += encode(*await self.input())
        expect(data, expected)

    async def opening(self, protocol, names=None):
        """Answers "select" with the parameters' names, checks the opening instructions, and gives
        the values of "connect" by name."""
        names = NAMES[protocol] if names is None else names
        select = encode("select", protocol)
        expect(await self.reader.readexactly(len(select)), select)
        self.args = encode("args", "VERSION_1_5_0", *names)
        await self.send(self.args)
        expected = (b"4.size,4.1024,3.768,2.96;5.audio,8.audio/L8,9.audio/L16;"
                    b"5.video;5.image,10.image/jpeg;7.quality,1.0;")
        expect(await self.reader.readexactly(len(expected)), expected)
        if protocol == "ssh":
            return None
        opcode, version, *values = await self.instruction()
        expect((opcode, version, len(values)), ("connect", "VERSION_1_1_0", len(names)))
        return dict(zip(names, values))

    async def send(self, data):
        self.writer.write(data)
        await self.writer.drain()


class Guacd:
    async def listen(self):
        self.links = asyncio.Queue()
        self.server = await asyncio.start_server(
            lambda *streams: self.links.put_nowait(Link(*streams)), "127.0.0.1", 4822)
        return self

    async def start(self, sid="alice-1", target="desk"):
        """A session as far as the opening instructions: its browser and its link."""
        browser = await browse(f"tunvex_id={sid}", f"ID={target}")
        await browser.send(encode("user", "name", "password"))
        link = await self.links.get()
        await link.opening(PROTOCOLS.get(target, "rdp"))
        expect(await receive(browser, len(link.args)), link.args)
        return browser, link

    async def tunnel(self, *whose):
        """A session that has logged in and has its row."""
        rows = open_rows()
        browser, link = await self.start(*whose)
        await link.send(AUTH_READY)
        expect(await browser.recv(), AUTH_READY)
        await until(lambda: open_rows() > rows)
        return browser, link


class NameServer(asyncio.DatagramProtocol):
    """The device's name server: it gives each name's addresses one query at a time, and the last
    for every query after, with no time to keep them. Other names do not exist."""

    def __init__(self, answers):
        self.answers = {name: list(addresses) for name, addresses in answers.items()}
        self.asked = collections.Counter()

    async def serve(self):
        await asyncio.get_running_loop().create_datagram_endpoint(
            lambda: self, local_addr=("127.0.0.1", 53))

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, peer):
        ident, at, labels = data[:2], 12, []
        while data[at]:
            labels.append(data[at + 1:at + 1 + data[at]].decode().lower())
            at += 1 + data[at]
        question, (kind,) = data[12:at + 5], struct.unpack("!H", data[at + 1:at + 3])
        name, records = ".".join(labels), []
        if kind == 1 and name in self.answers:  # an A query
            self.asked[name] += 1
            queue = self.answers[name]
            found = queue.pop(0) if len(queue) > 1 else queue[0]
            records.append(b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 0, 4) + socket.inet_aton(found))
        flags = 0x8180 if name in self.answers else 0x8183  # NXDOMAIN
        header = ident + struct.pack("!HHHHH", flags, 1, len(records), 0, 0)
        self.transport.sendto(header + question + b"".join(records), peer)


def command(number, *texts, to="remotedesktopd.sock"):
    body = struct.pack("=I", number) + b"".join(
        struct.pack("=Q", len(text)) + text.encode() for text in texts)
    server = socket.socket(socket.AF_UNIX)
    server.connect(SOCKETS + to)
    server.sendall(struct.pack("=I", len(body)) + body)
    return server


def kick(signature, user="alice"):
    command(20, signature, user).close()


def log_out(sid):
    command(22, sid).close()


def rebuild_marks():
    command(24).close()


def rebuild_traffic_control():
    with command(10, to="tunvexd-tc.sock") as daemon:
        expect(struct.unpack("=IIi", daemon.recv(12, socket.MSG_WAITALL)), (8, 12, 0))


async def check_marks():
    with command(21) as server:
        answer = await asyncio.to_thread(server.recv, 12, socket.MSG_WAITALL)
    length, number, mark = struct.unpack("=III", answer)
    expect((length, number), (8, 23))
    return mark
