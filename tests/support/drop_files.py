"""Drop files as a BBS writes them before it starts a door, for the tests
of the door and of its kit: DOOR32.SYS and DOOR.SYS, CP437 with CR LF."""


def door32_sys(name="John Caller", comm=1, handle=0, baud=38400, minutes=60, emulation=1,
               node=1):
    """comm 0 local, 1 serial or standard input and output, 2 a socket
    (`handle` its descriptor)."""
    return "\r\n".join([str(comm), str(handle), str(baud), "Test BBS", "1", name, "JC", "100",
                        str(minutes), str(emulation), str(node)]).encode("cp437") + b"\r\n"


def door_sys(name="Jane Doe", local=False, minutes=60, screen_length=24, ansi=True):
    lines = ["COM0:" if local else "COM1:", "0" if local else "38400", "8", "1", "38400", "Y",
             "N", "Y", "Y", name, "Town", "555", "555", "PW", "100", "3", "01/01/24",
             str(minutes * 60), str(minutes), "GR" if ansi else "NG", str(screen_length), "N"]
    return "\r\n".join(lines).encode("cp437") + b"\r\n"
