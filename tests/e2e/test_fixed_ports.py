"""The fixed loopback ports of the test build lie outside the range the kernel hands out
for port 0 and for outgoing connections: a port there could be taken at any moment by a
server or a client of another test running beside the one that owns it."""

import sys
import unittest

PORTS = {}


def automatic_range():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(part) for part in f.read().split())
    return low, high


class FixedPorts(unittest.TestCase):
    def test_each_port_lies_outside_the_automatic_range(self):
        low, high = automatic_range()
        self.assertTrue(PORTS, "no ports given")
        for name, port in PORTS.items():
            with self.subTest(name):
                self.assertFalse(low <= port <= high,
                                 f"{name}={port} lies in the automatic range {low}-{high}; "
                                 "configure a fresh build tree")
        self.assertEqual(len(set(PORTS.values())), len(PORTS), f"ports shared: {PORTS}")


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        name, _, port = arg.partition("=")
        PORTS[name] = int(port)
    unittest.main(argv=sys.argv[:1])
