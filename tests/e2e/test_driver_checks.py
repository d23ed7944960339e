"""The driver's end-of-run check, on stand-in programs that end as a sanitized build can:
a run that wrote a sanitizer's report or a critical warning fails, a clean one passes."""

import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from driver import App  # noqa: E402

LEAK = "==7==ERROR: LeakSanitizer: detected memory leaks"

# What each stand-in writes and its exit code; the text the failure must show, or None for
# a run that passes.
CASES = [
    ("clean", "Gtk-Message: 07:00:00.000: Failed to load module \"xapp-gtk3-module\"\n", 0, None),
    ("address", "=================\n==4242==ERROR: AddressSanitizer: heap-use-after-free on "
     "address 0x602000000010\n    #0 0x55 in main x.c:3\n", 86,
     "==4242==ERROR: AddressSanitizer: heap-use-after-free"),
    ("leak", f"\n=================\n{LEAK}\n\nDirect leak of 8 byte(s) in 1 object(s)\n", 86,
     "Direct leak of 8 byte(s)"),
    ("undefined", "src/a.cpp:10:5: runtime error: signed integer overflow: 2147483647 + 1\n", 86,
     "src/a.cpp:10:5: runtime error: signed integer overflow"),
    # A report far down a long output is shown from its first line, not cut off by a tail.
    ("report after other output",
     "[velto-signin] start: off\n" * 50 + f"{LEAK}\n" + "    #0 0x1 in g_malloc\n" * 40, 0, LEAK),
    ("critical", "(velto:1): Gtk-CRITICAL **: 07:00:00.000: gtk_widget_show: assertion\n", 0,
     "Gtk-CRITICAL **"),
]


class VerifyCleanEnd(unittest.TestCase):
    def test_reports_and_criticals_fail_and_a_clean_run_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            for index, (name, text, code, shown) in enumerate(CASES):
                with self.subTest(name):
                    out = os.path.join(tmp, f"{index}.txt")
                    with open(out, "w") as f:
                        f.write(text)
                    program = os.path.join(tmp, f"{index}.sh")
                    with open(program, "w") as f:
                        f.write(f"#!/bin/sh\ncat '{out}' >&2\nexit {code}\n")
                    os.chmod(program, stat.S_IRWXU)
                    app = App(program=program).start()
                    self.addCleanup(app.profile.remove)
                    app.process.wait(10)
                    app.stop()
                    if shown is None:
                        app.verify_clean_end()
                        continue
                    with self.assertRaises(AssertionError) as caught:
                        app.verify_clean_end()
                    self.assertIn(shown, str(caught.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
