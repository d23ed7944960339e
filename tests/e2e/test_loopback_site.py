"""The loopback site answers on both families of its port or not at all: the program asks
for "localhost", which may resolve to ::1 first, and a server of another test holding ::1
on a fixed port would be the one it reached."""

import argparse
import errno
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "loopback"))
from https_site import Inbox, Site  # noqa: E402

CERT = KEY = None


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def connects(family, host, port):
    with socket.socket(family) as s:
        s.settimeout(5)
        return s.connect_ex((host, port)) == 0


@unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback here")
class BothFamilies(unittest.TestCase):
    def test_a_fixed_port_held_on_ipv6_alone_is_refused(self):
        with socket.socket(socket.AF_INET6) as held:
            held.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            held.bind(("::1", 0))
            held.listen()
            port = held.getsockname()[1]
            self.assertTrue(connects(socket.AF_INET6, "::1", port))
            self.assertFalse(connects(socket.AF_INET, "127.0.0.1", port), "v4 taken too")
            try:
                site = Site("fixed", CERT, KEY, port, Inbox())
            except OSError as error:
                self.assertEqual(error.errno, errno.EADDRINUSE)
            else:
                site.close()
                self.fail("a site on 127.0.0.1 alone while another server holds ::1")
            self.assertFalse(connects(socket.AF_INET, "127.0.0.1", port), "v4 left open")

    def test_a_port_of_its_own_listens_on_both(self):
        site = Site("own", CERT, KEY, 0, Inbox())
        try:
            self.assertTrue(connects(socket.AF_INET, "127.0.0.1", site.port))
            self.assertTrue(connects(socket.AF_INET6, "::1", site.port))
        finally:
            site.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args, rest = parser.parse_known_args()
    CERT, KEY = args.cert, args.key
    unittest.main(argv=sys.argv[:1] + rest)
