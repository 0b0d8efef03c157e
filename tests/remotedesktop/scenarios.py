"""What browsers and guacd do to the gateway: scenarios.py NAME [ARGUMENT...]

gateway_test.cpp prepares the device, runs one of these, and checks what is left afterwards.
"""

import asyncio
import base64
import contextlib
import ctypes
import fcntl
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import time

import websockets

from peers import (AUTH_READY, NAMES, address, NOP, PROTOCOLS, SFTP, SSH, TOOL, VNC, WITH_SFTP, blobs, browse, check_marks, encode, expect, kick,
                   locked_database, log_out, logged, open_rows, query, rebuild_marks, NameServer,
                   rebuild_traffic_control, receive, receive_to_end, until, Guacd)

DESK = "alice-1[Desk.LAN]:3389"
DESCRIPTION = encode("user", "Büro", "Zoé", "{saved-password}", "true", "RDP")


def has_any_session_ended():
    return query("SELECT * FROM user_log WHERE message LIKE 'Disconnected%'")


async def expect_refusal(text, *request):
    expect(await receive_to_end(await browse(*request)), encode("vosk_error", text))


async def expect_alive(browser, link):
    await browser.send(encode("key", "1"))
    expect(await link.input(), ["key", "1"])
    await link.send(encode("sync", "2"))
    expect(await browser.recv(), encode("sync", "2"))


async def within_a_second(*ends):
    await asyncio.wait_for(asyncio.gather(*ends), 1)


async def stalls(send):
    """Sends until a buffer's worth is no longer taken, and gives all that was handed over."""
    sent, chunk = b"", blobs(1)
    with contextlib.suppress(asyncio.TimeoutError):
        while len(sent) < 100 << 20:
            sent += chunk
            await asyncio.wait_for(send(chunk), 1)
        raise AssertionError("the gateway buffers without bound")
    return sent


async def relay(guacd):
    browser = await browse("a=1; tunvex_id = stale; tunvex_id = alice-1 ;junk", "x=1&ID=desk")
    await browser.send([b"9.conn", b"ected;"])
    expect(await browser.recv(), DESCRIPTION)
    answer = encode("user", "Zoé", "{saved-password}")
    await browser.send([answer[at:at + 1] for at in range(len(answer))])

    link = await guacd.links.get()
    values = await link.opening("rdp")
    expect(list(values.values())[:6], [address("desk.lan"), "3389", "", "", "zoé", "Sécret"])
    expect(await receive(browser, len(link.args)), link.args)
    for piece in b"10.auth_", b"ready;":
        expect(open_rows(), 0)
        await link.send(piece)
        expect(await browser.recv(), piece)
    await until(open_rows)
    # Once nothing is in flight, the only timer left is the keep-alive's.
    for side in "sport = :9489", "dport = :4822":
        await until(lambda: "timer:(keepalive" in subprocess.run(
            ["ss", "-Htno", "state", "established", f"( {side} )"],
            capture_output=True, text=True, check=True).stdout)

    up, down = blobs(16), blobs(32)

    async def upload():
        for at in range(0, len(up), 100_003):
            await browser.send(up[at:at + 100_003])

    received, *_ = await asyncio.gather(
        receive(browser, len(down)), link.send(down), upload(), link.expect_input(up))
    expect(received, down)
    await browser.close()
    expect(await link.input(), ["disconnect"])


async def exchange(guacd):
    browser = await browse()
    for ignored in b"3.nop;", b"4.user,x.a,1.b;", b"4.user,9.a,1.b;", b"4.user,1.a;", b"4.user":
        await browser.send(ignored)
    await browser.send(b"4.user," + b"0" * 200_000)
    await browser.send(b"9.connected;")
    expect(await browser.recv(), DESCRIPTION)

    # All of this is at the gateway before it has reached guacd.
    early = [encode("select", "ssh"), encode("connect", "", "evil"), encode("user", "b", "c")]
    for message in encode("user", "a", "ü" * 5000), *early:
        await browser.send(message)
    link = await guacd.links.get()
    values = await link.opening("rdp")
    expect((values["username"], values["password"]), ("a", "ü" * 5000))
    expect(await receive(browser, len(link.args)), link.args)
    await link.expect_input(b"".join(early))
    await expect_alive(browser, link)
    assert guacd.links.empty()

    other = await browse(arguments="ID=long%2520name")
    await other.send(b"9.connected;")
    expect(await other.recv(), encode("user", "x" * 2000, "", "", "", "RDP"))


async def refusals(guacd):
    for text, *request in [
        ("Get login name failed.", None),
        ("Get login name failed.", "other=alice-1"),
        ("Get login name failed.", "tunvex_id=alice-elsewhere"),
        ("Get login name failed.", "tunvex_id=alice-1; a=" + "b" * 1024),
        ("Permission deny", "tunvex_id=admin-1"),
        ("", "tunvex_id=alice-1", "x=desk"),
        ("", "tunvex_id=alice-1", "ID=unknown"),
        ("", "tunvex_id=alice-1", "ID=blocked"),
        ("", "tunvex_id=alice-1", "ID=blocked-number"),
        ("", "tunvex_id=alice-1", "ID=bad-port"),
        # The device itself, blocked as 127.0.0.1.
        ("", "tunvex_id=alice-1", "ID=own-lan"),
        ("", "tunvex_id=alice-1", "ID=own-tunnel"),
    ]:
        await expect_refusal(text, *request)
    # Its name is not blocked, its address is: it never reaches guacd.
    for target in "blocked-address", "own-name":
        browser = await browse(arguments=f"ID={target}")
        await browser.send(encode("user", "a", "b"))
        expect(await receive_to_end(browser), encode("vosk_error", ""))
    await until(lambda: len(has_any_session_ended()) == 2)
    assert guacd.links.empty()

    query("ALTER TABLE user_log RENAME TO gone")
    await expect_refusal("")
    query("ALTER TABLE gone RENAME TO user_log")

    browser = await browse()
    await expect_refusal("Login account fulled", "tunvex_id=bob-1")
    await expect_refusal("Duplicated login", "tunvex_id=alice-2")
    await browser.send(b"9.connected;")
    expect(await browser.recv(), DESCRIPTION.replace(b"4.true", b"4.hide"))


async def origins(guacd):
    """A page of another site gets no websocket, although the browser sends the user's cookie."""
    for origin in ("https://evil.example", "https://127.0.0.1.evil.example", "null",
                   "http://127.0.0.1", "http://127.0.0.1:9489", "ftp://127.0.0.1"):
        try:
            await browse(origin=origin)
            raise AssertionError(f"{origin} admitted")
        except websockets.InvalidHandshake:
            pass
    for origin in "https://127.0.0.1:8443", "https://127.0.0.1", None:
        browser = await browse(origin=origin)
        await browser.send(b"9.connected;")
        expect(await browser.recv(), DESCRIPTION)
        await browser.close()


async def twenty(guacd):
    sessions = [await guacd.tunnel(sid) for sid in ["alice-1", "alice-2"] * 10]
    await expect_refusal("Thread pool fulled")
    (deaf, flooding), (talking, blind), *others = sessions
    down = await stalls(flooding.send)
    up = await stalls(talking.send)
    for session in others:
        await expect_alive(*session)

    expect(await receive(deaf, len(down)), down)
    await blind.expect_input(up)

    await stalls(flooding.send)
    await stalls(talking.send)
    kick(DESK, "bob")
    kick(DESK)
    kick(DESK)
    await within_a_second(*(browser.wait_closed() for browser, _ in sessions[18:]))
    await expect_alive(*sessions[17])
    log_out("alice-2")
    await within_a_second(*(browser.wait_closed() for browser, _ in sessions[3::2]))
    await until(lambda: open_rows() == 10)
    await expect_alive(*sessions[16])
    log_out("alice-1")
    await within_a_second(until(lambda: flooding.writer.is_closing()))


async def advanced(step):
    """Has the test advance the gateway's clock, and run its timer's pass."""
    open(f"/run/{step}", "w").close()
    await until(lambda: os.path.exists(f"/run/{step}.done"))


async def silent(guacd):
    """Tabs that say nothing give their places up; one whose user is typing keeps it for a while."""
    tabs = [await browse(f"tunvex_id={sid}") for sid in ["alice-1", "alice-2"] * 10]
    await expect_refusal("Thread pool fulled")
    await advanced("29s")
    await asyncio.sleep(0.2)
    assert all(tab.open for tab in tabs)
    await advanced("30s")
    await within_a_second(*(tab.wait_closed() for tab in tabs))

    typing = await browse()
    await typing.send(b"9.connected;")
    expect(await typing.recv(), DESCRIPTION)
    await advanced("minute")
    await asyncio.sleep(0.2)
    await typing.send(b"9.connected;")
    expect(await typing.recv(), DESCRIPTION)
    await advanced("5min")
    await within_a_second(typing.wait_closed())


async def ended_while_admitted(guacd):
    """A logout or kick that arrives while the tab is still being admitted ends it once listed."""
    for end in lambda: log_out("alice-1"), lambda: kick(DESK):
        with locked_database():
            # The upgrade's answer leaves before the admission, which waits for the database.
            browser = await browse()
            end()
            await asyncio.sleep(1)
        await asyncio.wait_for(browser.wait_closed(), 5)
        # The upgrade's answer leaves, and the gateway is held before the admission begins.
        open("/run/hold-answer", "w").close()
        browser = await browse()
        end()
        await asyncio.sleep(1)
        os.remove("/run/answered")
        await asyncio.wait_for(browser.wait_closed(), 5)
    # Nothing is kept for the next one.
    await expect_alive(*await guacd.tunnel())


async def last_words(guacd):
    browser, link = await guacd.tunnel()
    words = await stalls(link.send)
    link.writer.write_eof()

    async def chatter():
        with contextlib.suppress(websockets.ConnectionClosed):
            while True:
                await browser.send(encode("mouse", "1", "2"))
                await asyncio.sleep(0.001)

    received, _ = await asyncio.gather(receive_to_end(browser), chatter())
    expect(received, words)
    expect(browser.close_code, 1000)


def unread_at_gateway():
    """What the gateway's own socket holds of its one browser's input."""
    ss = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :9489 )"],
                        capture_output=True, text=True, check=True).stdout
    return sum(int(line.split()[0]) for line in ss.splitlines())


async def deaf_guacd(guacd):
    """Tabs close while guacd takes nothing, after the gateway has stopped reading them."""
    async def has_stopped_reading():
        if not (unread := unread_at_gateway()):
            return False
        await asyncio.sleep(0.2)
        return unread_at_gateway() == unread

    chunk = blobs(1)[:8 * len(encode("blob", "é", "0" * 8192))]
    for reset in False, True:
        browser, link = await guacd.tunnel()
        while True:
            await browser.send(chunk)
            if await has_stopped_reading():
                break
        if reset:  # and not with the usual end of the stream
            browser.transport.get_extra_info("socket").setsockopt(
                socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        browser.transport.abort()
        # Without a bound here, the session would last as long as guacd stays silent.
        await asyncio.wait_for(until(lambda: open_rows() == 0), 3)
        link.writer.transport.abort()


async def by_name(guacd):
    """guacd gets a value for each parameter that it lists, in its order. The saved password is
    for the saved account alone."""
    async def connect(target, protocol, names):
        browser = await browse(arguments=f"ID={target}")
        await browser.send(encode("user", "Name", "{saved-password}"))
        values = await (await guacd.links.get()).opening(protocol, names)
        await browser.close()
        return values

    screen = await connect("screen", "vnc", VNC)
    expect(screen["hostname"], address("screen.lan"))
    expect(encode(*list(screen.values())[1:]),
           b"4.5901,5.false,5.false,"
           b"52.tight zlib zrle ultra copyrect hextile corre rre raw,4.name,0.,5.false,2.16,"
           b"6.remote," + b"0.," * 4 + b"5.false," + b"0.," * 3 + b"5.false," * 9 + b"0.," * 4 +
           b"5.false,0.,0.;")
    for protocol, target in ("vnc", "screen"), ("rdp", "desk"):
        today = await connect(target, protocol, NAMES[protocol])
        with_sftp = await connect(target, protocol, WITH_SFTP[protocol])
        expect(len(with_sftp), len(today) + 15)
        expect(with_sftp, {**today, **{name: "" for name in SFTP}})
        if protocol == "rdp":
            for values in today, with_sftp:
                expect((values["ignore-cert"], values["load-balance-info"]),
                       ("true", "tsv://ms terminal services plugin.1.desks"))


async def no_args(guacd):
    """A guacd whose output goes on without "args" ends its session, and a short one does not."""
    for before, ends in (NOP * 10, False), (encode("blob", "x" * 8000) * 9, True):
        browser = await browse()
        await browser.send(encode("user", "name", "password"))
        link = await guacd.links.get()
        expect(await link.reader.readexactly(len(encode("select", "rdp"))), encode("select", "rdp"))
        await link.send(before)
        if ends:
            opening = await link.reader.read()
            expect((opening.startswith(b"4.size,"), b"connect" in opening), (True, False))
            expect(await receive_to_end(browser), before)
        else:
            await link.send(encode("args", "VERSION_1_5_0", "hostname"))
            await link.reader.readuntil(encode("connect", "VERSION_1_1_0", address("desk.lan")))
            await browser.close()
            await link.reader.read()
        link.writer.close()


def gateway_sockets():
    """The gateway's TCP sockets, each with its peer's port, taken out of its process."""
    syscall = ctypes.CDLL(None, use_errno=True).syscall
    listing = subprocess.run(["ss", "-Hltnp", "sport = 9489"], capture_output=True, text=True)
    pid = int(listing.stdout.split("pid=")[1].split(",")[0])
    pidfd = syscall(434, pid, 0)  # pidfd_open
    assert pidfd >= 0, os.strerror(ctypes.get_errno())
    sockets = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
            held = socket.socket(fileno=syscall(438, pidfd, int(fd), 0))  # pidfd_getfd
            if held.type == socket.SOCK_STREAM and held.family != socket.AF_UNIX:
                with contextlib.suppress(OSError):
                    sockets[held.getpeername()[1]] = held
    os.close(pidfd)
    return sockets


async def user_timeouts(guacd):
    """A peer that vanishes with data in flight is given up as the keep-alive would give it up."""
    browser, link = await guacd.tunnel()
    sockets = gateway_sockets()
    for peer in browser.transport.get_extra_info("sockname")[1], 4822:
        expect(sockets[peer].getsockopt(socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT), 120000)
    for held in sockets.values():
        held.close()  # a copy: the gateway keeps its own


def ssh_connect(values, host="SHELL.lan"):
    """A browser's "connect" with these values, and the admitted target's everywhere else."""
    target = {"hostname": host, "port": "22"}
    return ["connect", "VERSION_1_5_0", *(values.get(name, target.get(name, "")) for name in SSH)]


def ssh_forwarded(values):
    """The same connect as guacd gets it: with the address that the host was checked as."""
    return ssh_connect(values, address("shell.lan"))


async def ssh(guacd):
    """The browser connects itself, and chooses only how it logs in to the admitted host."""
    allowed = {"username": "zoé", "font-size": "72", "scrollback": "5000", "command": "top",
               "locale": "de", "backspace": "8", "enable-sftp": "true", "timeout": "10"}
    first = await guacd.start("alice-1", "shell")
    await first[0].send(encode(*ssh_connect(allowed)))
    expect(await first[1].input(), ssh_forwarded(allowed))
    await expect_alive(*first)

    second = await guacd.start("alice-2", "shell")
    await second[0].send(encode(*ssh_connect({"password": "{saved-password}"})))
    expect(await second[1].input(), ssh_forwarded({"password": "Pässwort"}))
    await expect_alive(*second)

    for name, value in [
        ("typescript-path", "/root/.ssh"), ("typescript-name", "authorized_keys"),
        ("create-typescript-path", "true"), ("typescript-write-existing", "true"),
        ("recording-path", "/root/.ssh"), ("recording-name", "authorized_keys"),
        ("create-recording-path", "true"), ("recording-write-existing", "true"),
        ("wol-send-packet", "true"), ("wol-broadcast-addr", "10.0.0.255"), ("wol-udp-port", "9"),
        ("enable-agent", "true"), ("hostname", "vault.lan"), ("port", "2222"),
        ("scrollback", "5001"), ("scrollback", "-1"), ("scrollback", "300000"),
        ("scrollback", "many"), ("scrollback", "9" * 30), ("font-size", "73"), ("font-size", "5"),
        ("font-size", "-12"), ("font-size", "12pt"), ("enable-sftp", "yes"), ("backspace", "9"),
        ("timeout", "-1"), ("server-alive-interval", "99999"), ("version", None),
    ]:
        browser, link = await guacd.start("alice-1", "shell")
        sent = encode(*ssh_connect({name: value}))
        if name == "version":
            sent = encode(*(element for element in ssh_connect({}) if element != "VERSION_1_5_0"))
        await browser.send(sent[:30])
        await browser.send(sent[30:])
        expect(await link.reader.read(), b"")
        await browser.wait_closed()
        await until(lambda: logged(f" {name} "))
    await expect_alive(*first)


async def rebinding(guacd):
    """A name server that answers otherwise the second time: guacd gets the address that the
    gateway checked, never a name to look up again, and a blocked answer refuses the tab whichever
    comes first. The device's own address is blocked."""
    names = NameServer({"rebind.test": ["192.0.2.50", "127.0.0.1"],
                        "flip.test": ["127.0.0.1", "192.0.2.50"],
                        "gw.test": ["192.0.2.51", "127.0.0.1"]})
    await names.serve()
    bystander = await guacd.tunnel()

    browser, link = await guacd.start("alice-1", "rebind")
    await browser.send(encode(*ssh_connect({}, "Rebind.test")))
    expect(await link.input(), ssh_connect({}, "192.0.2.50"))
    await expect_alive(browser, link)

    browser = await browse(arguments="ID=via-gateway")
    await browser.send(encode("user", "name", "password"))
    values = await (await guacd.links.get()).opening("rdp")
    expect([values[name] for name in ("hostname", "gateway-hostname", "gateway-port")],
           ["192.0.2.50", "192.0.2.51", "4444"])
    await browser.close()
    expect(names.asked, {"rebind.test": 1, "gw.test": 1})

    # Each now answers the device's address; flip.test did so at once.
    for target in ("flip", "rebind", "via-gateway", "blocked-gateway", "blocked-wake",
                   "blocked-repeater"):
        browser = await browse(arguments=f"ID={target}")
        await browser.send(encode("user", "name", "password"))
        expect((target, await receive_to_end(browser)), (target, encode("vosk_error", "")))
    expect(names.asked, {"rebind.test": 2, "gw.test": 2, "flip.test": 1})
    assert guacd.links.empty()
    await expect_alive(*bystander)


async def real_guacd(guacd, sshd_log=None):
    """guacd itself, on port 4823, connects to the addresses that the gateway checked: never to the
    device's own sshd or to its port 4444, where the names' second answers lead. The sshd is the
    device's own when its log is given, and a listener otherwise."""
    names = NameServer({"rebind.test": ["192.0.2.50", "127.0.0.1"],
                        "gw.test": ["192.0.2.51", "127.0.0.1"]})
    await names.serve()
    reached = []

    def record(reader, writer):
        reached.append(writer.get_extra_info("sockname")[1])
        writer.close()

    for port in (4444,) if sshd_log else (22, 4444):
        await asyncio.start_server(record, "127.0.0.1", port)

    browser = await browse(arguments="ID=rebind")
    await browser.send(encode("user", "zoé", "password"))
    listed = bytearray()
    while not listed.endswith(b";"):
        listed += await browser.recv()
    args = listed.decode().split(",")
    expect(args[:2], ["4.args", "13.VERSION_1_5_0"])
    values = [element.partition(".")[2].rstrip(";") for element in args[2:]]
    given = {"hostname": "Rebind.test", "port": "22", "username": "zoé"}
    await browser.send(encode("connect", "VERSION_1_5_0", *(given.get(name, "") for name in values)))
    # guacd says how its connection ended in its own log; the tab stays until the browser leaves.
    await until(lambda: any(map(logged, ("SSH handshake failed", "Unable to connect",
                                         "Supported authentication methods"))))
    await browser.close()

    browser = await browse(arguments="ID=via-gateway")
    await browser.send(encode("user", "zoé", "password"))
    await until(lambda: logged("RDP server closed/refused connection"))
    await browser.close()
    if sshd_log:
        with open(sshd_log, errors="replace") as log:
            reached += [22] * log.read().count("Connection from")
    expect((reached, names.asked), ([], {"rebind.test": 1, "gw.test": 1}))


def argv(name, value, stream="1"):
    """The instructions that change a parameter of a running session."""
    data = base64.b64encode(value.encode()).decode()
    return [encode("argv", stream, "text/plain", name), encode("blob", stream, data),
            encode("end", stream)]


# What a browser sends of the instructions that size guacd's memory, and whether guacd gets it.
SIZED = [
    ([encode("size", "1920", "1080", "96")], True),
    ([encode("size", "1920", "1080")], True),
    # A terminal keeps guacd's first DPI of 96, at which 64 x 64 holds too few rows of the font.
    ([encode("size", "64", "100", "48")], True),
    ([encode("size", "7680", "2160", "480")], True),
    ([encode("size", "2160", "7680")], True),
    ([encode("size", "99999", "99999")], False),
    ([encode("size", "8192", "8192", "96")], False),
    ([encode("size", "1024", "99999")], False),
    ([encode("size", "7680", "4320")], False),
    ([encode("size", "0", "768")], False),
    ([encode("size", "-1024", "768")], False),
    ([encode("size", "wide", "768")], False),
    ([encode("size", "1024", "768", "9600")], False),
    (argv("font-size", "12"), True),
    (argv("font-size", "72"), True),
    (argv("font-size", "1000"), False),
    (argv("font-size", "5"), False),
]


async def bounded(guacd):
    """In every kind of session, before its connect and after, a browser sizes guacd only so far as
    a screen or terminal needs. What goes beyond ends the session before guacd would take it."""
    for target in "desk", "screen", "shell":
        protocol = PROTOCOLS.get(target, "rdp")
        connect = encode(*ssh_connect({})) if protocol == "ssh" else b""
        forwarded = encode(*ssh_forwarded({})) if protocol == "ssh" else b""
        for before_connect in True, False:
            for sent, passes in SIZED:
                browser = await browse(arguments=f"ID={target}")
                await browser.send(encode("user", "name", "password"))
                # For RDP and VNC, the browser's input waits for the gateway's connect.
                if before_connect:
                    await browser.send(b"".join(sent) + connect)
                link = await guacd.links.get()
                await link.opening(protocol)
                expect(await receive(browser, len(link.args)), link.args)
                if not before_connect:
                    await browser.send(connect)
                    if connect:
                        expect(encode(*await link.input()), forwarded)
                    await browser.send(b"".join(sent))
                case = f"{protocol} {sent} {'before' if before_connect else 'after'}"
                if passes:
                    expect((case, b"".join([encode(*await link.input()) for _ in sent])),
                           (case, b"".join(sent)))
                    if before_connect and connect:
                        expect(encode(*await link.input()), forwarded)
                    await expect_alive(browser, link)
                    await browser.close()
                    expect(await link.input(), ["disconnect"])
                else:
                    # An argv's value takes effect with its end, which guacd never gets.
                    rest = (await asyncio.wait_for(link.reader.read(), 10)).replace(NOP, b"")
                    assert b"".join(sent[:-1]).startswith(rest), f"{case}: {rest!r}"
                    await browser.wait_closed()
                link.writer.close()


def resident(pid):
    """The process's resident memory, in bytes."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmRSS:"))


async def send_argv_opens(browser, index, count=3_000_000, per_message=20_000):
    """As many argv opens, each at index(n); their bytes."""
    sent = 0
    for first in range(0, count, per_message):
        message = b"".join(encode("argv", str(index(n)), "text/plain", "font-size")
                           for n in range(first, first + per_message))
        await browser.send(message)
        sent += len(message)
    return sent


async def read_until(link, end):
    """Takes guacd's input up to `end` or its close, and gives whether `end` came."""
    window = b""
    with contextlib.suppress(ConnectionError):
        while end not in window:
            if not (piece := await link.reader.read(1 << 20)):
                break
            window = window[-len(end):] + piece
    return end in window


async def streams(guacd, memory="measured"):
    """A stream is what its index was last opened as, and the gateway follows no more streams than
    guacd keeps: 3,000,000 argv opens leave its memory as it was, and an index beyond guacd's 512
    ends the session."""
    bystander = await guacd.tunnel("alice-2")
    browser, link = await guacd.tunnel()
    reused = [encode("argv", "7", "text/plain", "font-size"), encode("blob", "7", "MQ=="),
              encode("clipboard", "7", "text/plain"),
              encode("blob", "7", base64.b64encode(b"7" * 4096).decode()), encode("end", "7")]
    await browser.send(b"".join(reused))
    await link.expect_input(b"".join(reused))
    await expect_alive(browser, link)

    with open("/run/gateway.pid", encoding="ascii") as gateway:
        pid = int(gateway.read())
    start = resident(pid)
    marker = encode("key", "1")
    taken = asyncio.ensure_future(read_until(link, marker))
    await send_argv_opens(browser, lambda n: n % 512)
    await browser.send(marker)
    assert await taken
    await expect_alive(browser, link)
    grown = resident(pid) - start
    assert grown < 8 << 20 or memory != "measured", f"the gateway grew by {grown >> 20} MB"

    other, other_link = await guacd.tunnel()
    with contextlib.suppress(websockets.ConnectionClosed):
        await send_argv_opens(other, lambda n: n)
        await other.send(marker)
    # guacd's link ends once the gateway has read as far as the first index beyond guacd's.
    passed = await read_until(other_link, marker)
    grown = resident(pid) - start
    print(f"{start >> 20} MB at the start, {grown >> 10} kB more after 6,000,000 argv opens")
    assert grown < 8 << 20 or memory != "measured", f"the gateway grew by {grown >> 20} MB"
    assert not passed, "an index beyond guacd's streams passed"
    await other.wait_closed()
    await expect_alive(*bystander)
    await expect_alive(browser, link)


async def opens(cookie="tunvex_id=alice-1", arguments="ID=screen"):
    """A tab that asks for its target: its browser, or None with the refusal it got."""
    browser = await browse(cookie, arguments)
    with contextlib.suppress(websockets.ConnectionClosed):
        await browser.send(b"9.connected;")
    answer = await browser.recv()
    if answer.startswith(b"10.vosk_error,"):
        return None, answer
    return browser, answer


async def budget(guacd):
    """The open tabs' displays share 1 GiB of guacd's memory. VNC tabs at 7680 x 2160 take it up
    to one whose display ends its own tab alone; then smaller tabs, until one is refused as it
    opens; and a tab that closes gives its part back."""
    large = []
    while True:
        assert len(large) < 19, "twenty tabs at 7680 x 2160 took no more than the budget"
        browser, link = await guacd.tunnel("alice-1", "screen")
        await browser.send(encode("size", "7680", "2160"))
        if (instruction := await link.input()) is None:
            break
        expect(instruction, ["size", "7680", "2160"])
        large.append((browser, link))
    await browser.wait_closed()
    await until(lambda: logged("a display beyond the memory that the other sessions leave"))

    small = []
    while True:
        assert len(large) + len(small) < 19, "the budget took more tabs than the sessions"
        browser, answer = await opens()
        if browser is None:
            break
        small.append(browser)
    expect(answer, encode("vosk_error", "The device has no memory left for another session's "
                                        "display"))
    print(f"{len(large)} tabs at 7680 x 2160, then {len(small)} at 1024 x 768")
    assert large and small, "the budget holds neither a tab at the largest size nor one more"
    for tab in large:
        await expect_alive(*tab)
    browser, link = large.pop()
    await browser.close()
    expect(await link.input(), ["disconnect"])
    browser, answer = await opens()
    assert answer.startswith(b"4.user,"), answer


async def silent_guacd(guacd):
    """A guacd that never lists its parameters gives the tab, and its place, up."""
    async def start(sid):
        browser = await browse(f"tunvex_id={sid}")
        await browser.send(encode("user", "a", "b"))
        return browser

    tabs = await asyncio.gather(*(start(sid) for sid in ["alice-1", "alice-2"] * 10))
    await expect_refusal("Thread pool fulled")
    links = [await guacd.links.get() for _ in tabs]
    for link in links:
        await link.reader.readuntil(encode("quality", "0"))
    await asyncio.wait_for(asyncio.gather(*(tab.wait_closed() for tab in tabs)), 30)
    for link in links:
        expect(await link.reader.read(), b"")
    await expect_alive(*await guacd.tunnel())


async def unaccepting(guacd):
    """A guacd whose queue of connections is full, so that the kernel drops the gateway's, gives the
    tab up within the 15 s that guacd has to list its parameters, by the gateway's clock. That
    clock passes each wait in a pause of 3 s: 30 s are ample for the few waits of a session, and
    well short of the two minutes that the kernel would try to connect."""
    guacd.server.close()
    await guacd.server.wait_closed()
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 4822))
        listener.listen(0)
        with socket.create_connection(("127.0.0.1", 4822)):
            browser = await browse()
            await browser.send(encode("user", "a", "b"))
            await asyncio.wait_for(browser.wait_closed(), 30)


async def keep_alive(guacd):
    """The gateway's clock runs fast."""
    browser, link = await guacd.tunnel()
    expect(await link.reader.readexactly(2 * len(NOP)), 2 * NOP)
    # The browser's instruction waits at the gateway until it is whole, and the keep-alives go on.
    await browser.send(b"3.key,")
    expect(await link.reader.readexactly(2 * len(NOP)), 2 * NOP)
    await browser.send(b"1.1;")
    expect((await link.reader.readuntil(b"3.key,1.1;")).replace(NOP, b""), b"3.key,1.1;")


async def marks(guacd):
    def hand_out(lines):
        with open("/run/mark-info", "w") as info:
            info.write(lines)

    waiting = await browse("tunvex_id=bob-1")
    first, _ = await guacd.tunnel()
    second = await guacd.tunnel()
    expect(await check_marks(), 1)
    hand_out("12\n66825\n66833\n")
    expect(await check_marks(), 0)
    rebuild_marks()
    expect(await check_marks(), 1)
    expect(os.listdir("/run/marks"), [DESK])

    # The other tab on the same target still needs its marks and its row.
    await first.close()
    await until(has_any_session_ended)
    expect(os.listdir("/run/marks"), [DESK])
    assert open_rows() > 0

    hand_out("")
    expect(await check_marks(), 1)
    rebuild_marks()
    await until(lambda: logged("Get Mark Info Fail") and logged("Download Mark Fail"))
    await expect_alive(*second)
    # A session is never relayed unshaped.
    await waiting.send(encode("user", "a", "b"))
    await waiting.wait_closed()
    expect(await (await guacd.links.get()).reader.read(), b"")


async def slow_bookkeeping(guacd):
    """Sessions close while their marks and their row are on the way, and nobody else waits."""
    bystander = await guacd.tunnel("bob-1")
    shutil.copy(TOOL, "/run/tool")
    with open("/run/gate", "w") as gate:
        fcntl.flock(gate, fcntl.LOCK_EX)
        with open(TOOL, "w") as tool:
            tool.write('#!/bin/sh\n: >/run/asked; flock /run/gate true; exec /run/tool "$@"\n')
        browser = await browse()
        await browser.send(encode("user", "a", "b"))
        await guacd.links.get()
        await until(lambda: os.path.exists("/run/asked"))
        rebuild_marks()
        kick(DESK)
        await within_a_second(browser.wait_closed())
        await expect_alive(*bystander)

    browser, link = await guacd.start("alice-2")
    with locked_database():
        await link.send(AUTH_READY)
        await browser.recv()
        await browser.close()
        await expect_alive(*bystander)
    await until(lambda: query("SELECT * FROM connectivity WHERE signature LIKE 'alice-2%'"))


async def unclosable_row(guacd):
    browser, _ = await guacd.tunnel()
    query("CREATE TRIGGER stuck BEFORE UPDATE ON connectivity BEGIN SELECT RAISE(FAIL, 'no'); END")
    await browser.close()
    await until(has_any_session_ended)
    expect((open_rows(), os.listdir("/run/marks")), (1, []))
    query("DROP TRIGGER stuck")


async def no_guacd(guacd):
    guacd.server.close()
    browser = await browse()
    await browser.send(encode("user", "a", "b"))
    expect(await receive_to_end(browser), b"")


async def until_shutdown(guacd):
    browser, link = await guacd.tunnel()
    waiting = await browse()
    open("/run/ready", "w").close()
    expect(await link.input(), ["disconnect"])
    await asyncio.gather(browser.wait_closed(), waiting.wait_closed())


async def churn(guacd):
    """Either side drops its sessions at every stage, among kicks and work on the marks."""
    sids = ["alice-1", "alice-2", "bob-1"]
    output = blobs(1)

    async def play_guacd(link):
        steps = [lambda: link.opening("rdp"), lambda: link.send(AUTH_READY),
                 lambda: link.send(output), link.reader.read]
        with contextlib.suppress(ConnectionError, asyncio.IncompleteReadError):
            for step in steps[:random.choice([0, 1, 2, 3, 4, 4, 4, 4])]:
                await step()
        random.choice([link.writer.close, link.writer.transport.abort])()

    async def accept():
        playing = []
        while True:
            playing.append(asyncio.create_task(play_guacd(await guacd.links.get())))

    async def play_browsers():
        for stage in list(range(7)) * 3:
            browser = await browse("tunvex_id=" + random.choice(sids))
            steps = [lambda: browser.send(b"9.connected;"), browser.recv,
                     lambda: browser.send(encode("user", "a", "b")), browser.recv,
                     lambda: browser.send(output), lambda: receive(browser, len(output) // 2)]
            with contextlib.suppress(websockets.ConnectionClosed):
                for step in steps[:stage]:
                    await step()
            if random.random() < 0.5:
                browser.transport.abort()
            # A kick, or a guacd that has gone, drops the connection without a closing handshake,
            # and the browser's own close may meet that.
            with contextlib.suppress(websockets.ConnectionClosed):
                await asyncio.gather(browser.close(), receive_to_end(browser))

    async def administer():
        while True:
            random.choice([lambda: kick(DESK), lambda: log_out("bob-1"), rebuild_marks])()
            expect(await check_marks(), 1)
            await asyncio.sleep(0.02)

    alongside = asyncio.gather(accept(), administer())
    await asyncio.gather(*(play_browsers() for _ in range(8)))
    assert not alongside.done(), alongside.exception()
    assert query("SELECT * FROM connectivity"), "no session got as far as its row"


async def shaped(guacd, limit):
    """Alice has a limit of so many kilobytes a second, and Bob has none."""
    limit = int(limit)
    data = blobs(2 * limit // 1000)

    async def rate(*transfer):
        start = time.monotonic()
        await asyncio.gather(*transfer)
        return len(data) / (time.monotonic() - start) / 1000

    async def download(browser, link):
        return await rate(link.send(data), receive(browser, len(data)))

    async def upload(browser, link):
        return await rate(browser.send(data), link.expect_input(data))

    # A busy machine can only make a transfer slower, so the best of a few tries counts.
    async def expect_rate(direction, session, low, high):
        for _ in range(5):
            measured = await direction(*session)
            print(f"{direction.__name__}: {measured:.0f} kB/s")
            assert measured < high
            if measured > low:
                return
        raise AssertionError(f"slower than {low} kB/s")

    bob = await guacd.tunnel("bob-1")
    alice = await guacd.tunnel()
    for direction in download, upload:
        await expect_rate(direction, alice, 0.7 * limit, 1.15 * limit)
    await expect_rate(download, bob, 2 * limit, float("inf"))

    # The rebuild gives Alice the marks that Bob had.
    await bob[0].close()
    await until(has_any_session_ended)
    rebuild_traffic_control()
    await until(check_marks)
    await expect_rate(download, alice, 0.7 * limit, 1.15 * limit)


# A scenario's whole run: within CTest's 180 s for its test, so that one that hangs shows where.
SCENARIO_BOUND = 150


async def main(name, *arguments):
    await asyncio.wait_for(globals()[name](await Guacd().listen(), *arguments), SCENARIO_BOUND)
    # As a closed tab does, without waiting for anybody.
    sys.stdout.flush()
    os._exit(0)


asyncio.run(main(*sys.argv[1:]))
