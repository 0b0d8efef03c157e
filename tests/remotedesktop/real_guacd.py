"""guacd itself, where GUACD names its binary, with an SSH and a VNC server of this device beside it.

    real_guacd.py grid
        prints the grid of terminal displays, a line "WIDTH HEIGHT DPI FONT-SIZE" each (FONT-SIZE
        "-" leaves guacd's own), for a rule to choose from.
    real_guacd.py terminals [ADMITTED]
        opens SSH tabs that come to each display of ADMITTED (lines as the grid prints them, "-"
        for the standard input; by default those of the grid that the gateway's own check admits,
        as the build's guacd-admits keeps them) in each of
        the WAYS below, and fails if guacd's connection process of any of them ends.
    real_guacd.py tabs vnc|ssh COUNT WIDTHxHEIGHTxDPI[/WIDTHxHEIGHT] [FONT-SIZE [SCROLLBACK]]
        opens COUNT tabs at once, sized before the connect and, after the slash, after it; prints
        each connection process's resident memory at both points, and their sum. The SSH tabs fill
        their scrollback with lines as wide as the terminal; each VNC tab has a server of its own,
        whose screen is as large as the tab's last size.

Everything listens on 127.0.0.1 and ends with this program.
"""

import asyncio
import base64
import contextlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

GUACD_PORT = 4822
SSH_PORT = 2222
# guacd gives up a connect after its SSH "timeout", 10 s by default; on a busy machine the
# handshakes before it take a few seconds more.
CONNECT_BOUND = 30
# guacd draws a terminal, or resizes it, within one call, and faults in the same call if it
# cannot; this leaves a busy machine time to get there.
SETTLE = 2.5
# A tab's output, the scrollback filled, takes guacd a few seconds on a busy machine.
QUIET_BOUND = 60
TABS_AT_ONCE = 16
STOP_BOUND = 10
ACCOUNT = ("guacd-probe", "guacd-probe-secret")

WIDTHS = HEIGHTS = [64, 100, 200, 320, 640, 1920, 3840, 7680]
DPIS = [48, 96, 192, 288, 480]
FONT_SIZES = [6, 10, None, 24, 48, 72]
MAX_PIXELS = 7680 * 2160
# The exit status of a run without guacd, which CTest shows as skipped.
SKIPPED = 77


def gateway_admits(displays):
    """Those of the displays that the gateway's own check lets reach guacd."""
    lines = "".join(" ".join("-" if value is None else str(value) for value in display) + "\n"
                    for display in displays)
    kept = subprocess.run(["guacd-admits"], input=lines, capture_output=True, text=True,
                          check=True, timeout=60).stdout
    return [tuple(int(field) if field != "-" else None for field in line.split())
            for line in kept.splitlines()]


def grid():
    for width in WIDTHS:
        for height in HEIGHTS:
            if width * height <= MAX_PIXELS:
                for dpi in DPIS:
                    for font_size in FONT_SIZES:
                        yield width, height, dpi, font_size


def encode(*elements):
    return (",".join(f"{len(str(text))}.{text}" for text in elements) + ";").encode()


class Tab:
    """The browser's end of one tab, straight to guacd."""

    async def open(self, protocol, values, size):
        self.reader, self.writer = await asyncio.open_connection(
            "127.0.0.1", GUACD_PORT, limit=1 << 24)
        self.instructions = asyncio.Queue()
        await self.send("select", protocol)
        opcode, _, *names = await asyncio.wait_for(self.instruction(), CONNECT_BOUND)
        assert opcode == "args", opcode
        await self.send("size", *size)
        for media in (["audio"], ["video"], ["image", "image/png"]):
            await self.send(*media)
        await self.send("connect", "VERSION_1_5_0", *(values.get(name, "") for name in names))
        opcode, self.id = await asyncio.wait_for(self.instruction(), CONNECT_BOUND)
        assert opcode == "ready", opcode
        self.reading = asyncio.create_task(self.read())
        return self

    async def instruction(self):
        elements = []
        while True:
            length = int((await self.reader.readuntil(b"."))[:-1])
            value = b""
            while (missing := length - len(value.decode(errors="ignore"))) > 0:
                value += await self.reader.readexactly(missing)
            elements.append(value.decode(errors="replace"))
            if await self.reader.readexactly(1) == b";":
                return elements

    async def read(self):
        """Answers guacd's frames, as a browser must to be sent more, and queues the rest."""
        with contextlib.suppress(asyncio.IncompleteReadError, ConnectionError):
            while True:
                instruction = await self.instruction()
                if instruction[0] == "sync":
                    await self.send("sync", instruction[1])
                self.instructions.put_nowait(instruction)
        self.instructions.put_nowait(None)

    async def until(self, wanted, bound):
        """The next instruction that `wanted` takes, or None once guacd has ended or `bound`."""
        deadline = time.monotonic() + bound
        with contextlib.suppress(asyncio.TimeoutError):
            while (instruction := await asyncio.wait_for(
                    self.instructions.get(), deadline - time.monotonic())) is not None:
                if wanted(instruction):
                    return instruction
        return None

    async def send(self, *elements):
        self.writer.write(encode(*elements))
        await self.writer.drain()

    async def close(self):
        if hasattr(self, "reading"):
            self.reading.cancel()
        self.writer.close()


def terminal_drawn(instruction):
    return instruction[:2] == ["size", "1"]


class Guacd:
    """guacd on GUACD_PORT, and which of its processes serves which tab."""

    def __init__(self, folder):
        self.log_path = os.path.join(folder, "guacd.log")
        binary = os.environ["GUACD"]
        # libguac finds the protocols' libraries by the search path alone.
        libraries = os.path.join(os.path.dirname(os.path.dirname(binary)), "lib")
        environment = dict(os.environ, LD_LIBRARY_PATH=libraries)
        # Appended to, since guacd and each of its connection processes write it at once.
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(
                [binary, "-f", "-b", "127.0.0.1", "-l", str(GUACD_PORT), "-L", "info"],
                stdout=log, stderr=log, env=environment, start_new_session=True)

    async def ready(self):
        deadline = time.monotonic() + CONNECT_BOUND
        while "Listening on host" not in self.log():
            assert time.monotonic() < deadline and self.process.poll() is None, self.log()
            await asyncio.sleep(0.05)

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def lines_of(self, process_or_connection):
        """What guacd logged of a connection process, by its pid, or of a connection, by its id."""
        text = (f"guacd[{process_or_connection}]" if isinstance(process_or_connection, int)
                else process_or_connection)
        return "\n".join(line for line in self.log().splitlines() if text in line)

    async def process_of(self, tab):
        """The pid of the tab's connection process, once it has logged the tab's joining; None if
        it has not within CONNECT_BOUND."""
        deadline = time.monotonic() + CONNECT_BOUND
        pattern = re.compile(r'guacd\[(\d+)\]: INFO:\s+User "[^"]*" joined connection "'
                             + re.escape(tab.id) + '"')
        while not (found := pattern.search(self.log())) and time.monotonic() < deadline:
            await asyncio.sleep(0.1)
        return int(found[1]) if found else None

    def stop(self):
        """Ends guacd and its connection processes, which hold its socket too."""
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            pass
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()


def alive(pid):
    with contextlib.suppress(FileNotFoundError):
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    return False


def cpu_time(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return sum(int(field) for field in stat.read().rsplit(")", 1)[1].split()[11:13])
    except FileNotFoundError:
        raise AssertionError(f"guacd's connection process {pid} has ended") from None


async def idle(pid, bound):
    """Once the process has used no processor time for two seconds: a tab's output drawn, the
    scrollback filled. Gives up at `bound`."""
    deadline = time.monotonic() + bound
    last, since = cpu_time(pid), time.monotonic()
    while time.monotonic() - since < 2 and time.monotonic() < deadline:
        await asyncio.sleep(0.25)
        if (now := cpu_time(pid)) != last:
            last, since = now, time.monotonic()


def resident(pid):
    """The process's resident and peak resident memory, in bytes."""
    cpu_time(pid)
    with open(f"/proc/{pid}/status") as status:
        fields = dict(line.split(":", 1) for line in status)
    return tuple(int(fields[name].split()[0]) * 1024 for name in ("VmRSS", "VmHWM"))


async def listening(port):
    """Once something takes connections on the port; Xvnc starts within a few seconds."""
    deadline = time.monotonic() + CONNECT_BOUND
    while True:
        try:
            _, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.close()
            return
        except ConnectionRefusedError:
            assert time.monotonic() < deadline, f"nothing listens on port {port}"
            await asyncio.sleep(0.1)


def start_sshd(folder):
    """sshd on SSH_PORT, and an account with a shell for guacd to log in to."""
    name, password = ACCOUNT
    hashed = subprocess.run(["openssl", "passwd", "-5", password], check=True,
                            capture_output=True, text=True).stdout.strip()
    with open("/etc/passwd", "a") as accounts:
        accounts.write(f"{name}:x:1900:100::{folder}:/bin/bash\n")
    with open("/etc/shadow", "a") as secrets:
        secrets.write(f"{name}:{hashed}:20000::::::\n")
    os.makedirs("/run/sshd", exist_ok=True)
    key = os.path.join(folder, "host-key")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    config = os.path.join(folder, "sshd_config")
    with open(config, "w") as text:
        text.write(f"Port {SSH_PORT}\nListenAddress 127.0.0.1\nHostKey {key}\n"
                   "PasswordAuthentication yes\nUsePAM yes\nMaxStartups 200\n"
                   f"PidFile {folder}/sshd.pid\n")
    return subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", config, "-E", f"{folder}/sshd.log"])


def ssh_values(font_size=None, **others):
    name, password = ACCOUNT
    values = {"hostname": "127.0.0.1", "port": str(SSH_PORT), "username": name,
              "password": password, **others}
    if font_size:
        values["font-size"] = str(font_size)
    return values


# How a tab comes to a display: its size and font before the connect; its size after the connect,
# from a display that guacd draws; or its font changed by an argv, from the smallest font.
WAYS = ["sized before the connect", "sized after the connect", "font changed while it runs"]


async def try_terminal(guacd, gate, width, height, dpi, font_size, way):
    """None if guacd's process of a tab that comes to this display so lives on, else what guacd
    logged of it."""
    async with gate:
        first, first_font = [width, height, dpi], font_size
        if way == WAYS[1]:
            first = next(size for size in ([1920, 1080, dpi], [7680, 2160, dpi])
                         if gateway_admits([(*size, font_size)]))
        elif way == WAYS[2]:
            first_font = min(FONT_SIZES[:2])
        tab = await Tab().open("ssh", ssh_values(first_font), first)
        try:
            drawn = await tab.until(terminal_drawn, CONNECT_BOUND)
            if drawn and way == WAYS[1]:
                await tab.send("size", width, height)
            elif drawn and way == WAYS[2]:
                await tab.send("argv", "1", "text/plain", "font-size")
                await tab.send("blob", "1", base64.b64encode(str(font_size or 12).encode()).decode())
                await tab.send("end", "1")
            # The fault, if any, follows the drawing in the same call.
            await tab.until(lambda _: False, SETTLE)
            pid = await guacd.process_of(tab)
            if drawn is not None and pid is not None and alive(pid):
                return None
            if pid is None:
                return f"guacd never logged the tab's joining:\n{guacd.lines_of(tab.id)}"
            state = "still running" if alive(pid) else "ended"
            return f"{'drawn' if drawn else 'never drawn'}, {state}:\n{guacd.lines_of(pid)}"
        finally:
            await tab.close()


async def terminals(guacd, admitted):
    # The tabs mostly wait for sshd and guacd, so more of them at once than there are processors.
    gate = asyncio.Semaphore(TABS_AT_ONCE)
    trials = [(display, way) for display in admitted for way in WAYS]
    ends = await asyncio.gather(*(try_terminal(guacd, gate, *display, way)
                                   for display, way in trials))
    killed = [(trial, why) for trial, why in zip(trials, ends) if why is not None]
    for ((width, height, dpi, font_size), way), why in killed:
        print(f"guacd's tab failed: {width}x{height} at {dpi} DPI, font size "
              f"{font_size or 'guacd default'}, {way}; {why}")
    print(f"{len(trials) - len(killed)} of {len(trials)} tabs of {len(admitted)} displays lived")
    return not killed


def read_displays(source):
    lines = sys.stdin if source == "-" else open(source)
    return [tuple(int(field) if field != "-" else None for field in line.split())
            for line in lines if line.strip()]


async def tabs(guacd, folder, protocol, count, sizes, font_size=None, scrollback=None):
    first, _, later = sizes.partition("/")
    first = [int(number) for number in first.split("x")]
    later = [int(number) for number in later.split("x")] if later else None
    servers, opened = [], []
    try:
        for number in range(int(count)):
            if protocol == "vnc":
                width, height = later or first[:2]
                display = 10 + number
                servers.append(subprocess.Popen(
                    ["Xvnc", f":{display}", "-geometry", f"{width}x{height}", "-depth", "24",
                     "-SecurityTypes", "None", "-localhost", "-nolisten", "unix",
                     "-rfbport", str(5900 + display)], stderr=subprocess.DEVNULL))
                values = {"hostname": "127.0.0.1", "port": str(5900 + display)}
            else:
                # Lines as wide as the widest terminal, past any scrollback.
                command = "yes \"$(printf '%04000d' 0)\" | head -n 6000; exec sleep 600"
                values = ssh_values(font_size, command=command,
                                    scrollback=str(scrollback) if scrollback else "")
            opened.append((values, first))
        for values, _ in opened:
            if protocol == "vnc":
                await listening(int(values["port"]))
        sessions = await asyncio.gather(*(Tab().open(protocol, *tab) for tab in opened))
        await asyncio.gather(*(tab.until(terminal_drawn if protocol == "ssh" else lambda _: True,
                                         CONNECT_BOUND) for tab in sessions))
        pids = await asyncio.gather(*(guacd.process_of(tab) for tab in sessions))
        assert None not in pids, "a tab's connection process never joined it"
        await asyncio.gather(*(idle(pid, QUIET_BOUND) for pid in pids))
        before = [resident(pid) for pid in pids]
        if later:
            for tab in sessions:
                await tab.send("size", *later)
            await asyncio.gather(*(idle(pid, QUIET_BOUND) for pid in pids))
        after = [resident(pid) for pid in pids]
        megabyte = 1 << 20
        for pid, (rss_before, _), (rss_after, peak) in zip(pids, before, after):
            print(f"process {pid}: {rss_before / megabyte:.1f} MiB before, "
                  f"{rss_after / megabyte:.1f} MiB after, peak {peak / megabyte:.1f} MiB")
        print(f"{protocol} {count} tabs {sizes} font {font_size or '-'} "
              f"scrollback {scrollback or '-'}: {sum(b[0] for b in before) / megabyte:.0f} MiB "
              f"before, {sum(a[0] for a in after) / megabyte:.0f} MiB after, "
              f"{sum(a[1] for a in after) / megabyte:.0f} MiB of peaks")
        for tab in sessions:
            await tab.close()
        return True
    finally:
        for server in servers:
            server.terminate()
            server.wait()


async def main(mode, *arguments):
    if mode == "grid":
        for display in grid():
            print(" ".join("-" if value is None else str(value) for value in display))
        return True
    if "GUACD" not in os.environ:
        print("Skipped: GUACD names no guacd binary")
        sys.exit(SKIPPED)
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        sshd = start_sshd(folder)
        guacd = Guacd(folder)
        try:
            await guacd.ready()
            if mode == "terminals":
                admitted = (read_displays(arguments[0]) if arguments
                            else gateway_admits(grid()))
                return await terminals(guacd, admitted)
            return await tabs(guacd, folder, *arguments)
        finally:
            guacd.stop()
            sshd.terminate()
            sshd.wait()


sys.exit(0 if asyncio.run(main(*sys.argv[1:])) else 1)
