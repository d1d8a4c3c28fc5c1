"""Descriptors that cannot carry a caller, for the tests of the caller's
link: each kind a BBS might hand over by mistake in DOOR32.SYS, with the
words the kit's start-up message uses for it."""
import os
import select
import socket
import struct
import tempfile


def bad_socket_handles():
    """(label, make() -> (handle, keep-alive objects), expected text)."""
    def unconnected():
        s = socket.socket()
        return s.fileno(), [s]

    def listening():
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        return s.fileno(), [s]

    def dev_null():
        fd = os.open("/dev/null", os.O_RDWR)
        return fd, [fd]

    def pipe_end():
        r, w = os.pipe()
        return r, [r, w]

    def regular_file():
        fd, path = tempfile.mkstemp(prefix="kit-handle-")
        os.unlink(path)  # the open descriptor keeps it
        return fd, [fd]

    def other_end_gone():
        a, b = socket.socketpair()
        b.close()
        return a.fileno(), [a]

    def tcp_closed():
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = socket.create_connection(listener.getsockname())
        accepted, _ = listener.accept()
        caller.close()
        select.select([accepted], [], [], 5)  # the caller's close has arrived
        return accepted.fileno(), [accepted, listener]

    def tcp_reset():
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = socket.create_connection(listener.getsockname())
        accepted, _ = listener.accept()
        caller.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        caller.close()  # a reset, not an orderly close
        select.select([accepted], [], [], 5)
        return accepted.fileno(), [accepted, listener]

    return [
        ("an unconnected socket", unconnected, "is a socket without a connection: "),
        ("a listening socket", listening, "is a listening socket, not a connection"),
        ("/dev/null", dev_null, "is not a socket: it is /dev/null, a character device"),
        ("a pipe", pipe_end, "is not a socket: it is a pipe"),
        ("a regular file", regular_file, "is not a socket: it is /"),
        ("a socket pair whose other end is closed", other_end_gone,
         "is a socket whose other end has closed the connection"),
        ("a TCP connection its caller closed", tcp_closed,
         "is a socket whose other end has closed the connection"),
        ("a TCP connection its caller reset", tcp_reset,
         "is a socket whose connection failed: Connection reset by peer"),
    ]


def close_all(things):
    for thing in things:
        if isinstance(thing, int):
            os.close(thing)
        else:
            thing.close()
