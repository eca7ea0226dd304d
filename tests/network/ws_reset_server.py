#!/usr/bin/env python3
"""A WebSocket peer that ends its connections with a TCP reset instead of a close, listening on
127.0.0.1 (port printed as "PORT <n>").

    ws_reset_server.py [--host <address>]

What a connection gets depends on its path:
  /close-then-reset      the server closes with 1000 "bye"; once the client's close frame has come
                         back, the server resets the connection
  /answer-then-reset     the server waits for the client's close frame, answers it with the same
                         code, then resets the connection
  /reset                 the server resets the connection right after the opening handshake
"""
import base64
import hashlib
import socket
import struct
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_frame(conn):
    """One frame from the client: (opcode, payload), unmasked."""
    first, second = read_exactly(conn, 2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exactly(conn, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exactly(conn, 8))[0]
    mask = read_exactly(conn, 4) if second & 0x80 else b"\0\0\0\0"
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exactly(conn, length)))
    return first & 0x0F, payload


def close_frame(payload):
    return bytes([0x88, len(payload)]) + payload


def wait_for_close(conn):
    while True:
        opcode, payload = read_frame(conn)
        if opcode == 0x8:
            return payload


def reset(conn):
    # A linger time of zero makes close() send a reset, not the end of the stream.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def serve(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        lines = request.split(b"\r\n")
        path = lines[0].split(b" ")[1].decode()
        key = b""
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"sec-websocket-key":
                key = value.strip()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        if path == "/close-then-reset":
            conn.sendall(close_frame(struct.pack("!H", 1000) + b"bye"))
            wait_for_close(conn)
        elif path == "/answer-then-reset":
            conn.sendall(close_frame(wait_for_close(conn)))
        reset(conn)
    except (OSError, ConnectionError):
        conn.close()


def main():
    host = "127.0.0.1"
    if "--host" in sys.argv:
        host = sys.argv[sys.argv.index("--host") + 1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
