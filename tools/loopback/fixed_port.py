#!/usr/bin/env python3
"""Prints a loopback port for a build's fixed test port: free now on 127.0.0.1 and ::1,
and below the range the kernel hands out for port 0 and outgoing connections, so that no
server or client of another test can be given it while its owner is between binds."""

import errno
import random
import socket
import sys


def automatic_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free(port):
    try:
        with socket.socket(socket.AF_INET) as s:
            s.bind(("127.0.0.1", port))
    except OSError:
        return False
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", port))
    except OSError as error:
        # Only a taken port counts: a machine without IPv6 loopback has 127.0.0.1 alone.
        return error.errno != errno.EADDRINUSE
    return True


def main():
    high = automatic_low()
    low = max(1024, high - 12000)
    if high - low < 1000:
        sys.exit(f"the kernel's automatic port range starts at {high}: no room below it")
    for port in random.sample(range(low, high), 500):
        if free(port):
            print(port)
            return
    sys.exit(f"no free loopback port in {low}-{high - 1}")


if __name__ == "__main__":
    main()
