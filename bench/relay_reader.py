"""Prints the seconds that BYTES take out of a TLS connection: relay_reader.py PORT PROTOCOL BYTES

A websocket's frames are not taken apart, so the reader does the same work for either relay. Their
headers are 4 bytes in 57,000.
"""

import socket
import ssl
import sys
import time

port, protocol, wanted = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
stream = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))

if protocol == "websocket":
    stream.sendall(b"GET /?ID=desk HTTP/1.1\r\nHost: localhost\r\nCookie: tunvex_id=login\r\n"
                   b"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                   b"Sec-WebSocket-Protocol: voskrdp\r\n"
                   b"Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n\r\n")
    assert stream.recv(4096).startswith(b"HTTP/1.1 101")
    login = b"4.user,1.a,1.b;"
    stream.sendall(bytes([0x82, 0x80 | len(login), 0, 0, 0, 0]) + login)

buffer = bytearray(1 << 16)
stream.recv_into(buffer)
start = time.perf_counter()
while wanted > 0:
    count = stream.recv_into(buffer)
    assert count > 0, "the relay closed early"
    wanted -= count
print(time.perf_counter() - start)
