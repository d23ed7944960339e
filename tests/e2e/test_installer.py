"""The installer download: a page of the application host streams an installer in base64
chunks, hears the progress, starts it, and the program ends; other callers are refused."""

import base64
import json
import os
import shutil
import tempfile
import time

from driver import E2ETest, main, wait_until
from panel import Reply, Stages, staged_page

CHUNK = 64 * 1024
SIZE = 5 * 1024 * 1024
NOT_OWN = {"ok": False, "error": "update: not the application's own page", "type": "string"}

HELPERS = """
const invoke = (cmd, args) => e2e.settle(cmd, args);
function b64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
"""


def script(body, **values):
    constants = "".join(f"const {name} = {json.dumps(value)};\n" for name, value in values.items())
    return staged_page("", "<script>" + HELPERS + constants + body + "</script>")


# Streams the panel's installer in chunks, one after another, listening to the progress.
STREAM = """
window.addEventListener('load', async () => {
  const events = [];
  let firstText = null;
  await window.__FRAMEKIT__.event.listen('velto://update-progress', (e) => {
    if (firstText === null) firstText = JSON.stringify(e.payload);
    events.push(e.payload);
  });
  const bytes = new Uint8Array(await (await fetch('/e2e/installer.bin')).arrayBuffer());
  const begin = await invoke('velto_update_begin', { filename: NAME, total: bytes.length });
  const answers = [];
  for (let i = 0; i < bytes.length; i += CHUNK) {
    const r = await invoke('velto_update_chunk', { data: b64(bytes.subarray(i, i + CHUNK)) });
    answers.push(r.ok ? r.value : r);
  }
  await e2e.until(() => events.length >= answers.length, 10000);
  await e2e.report('downloaded', { begin: begin, answers: answers, events: events, firstText: firstText });
  await e2e.stage('install');
  await e2e.report('installed', { result: await invoke('velto_update_install') });
});
"""

# The main window opens two secondary windows on its own address; on the go-ahead all
# three send chunks at once, each all of its chunks without waiting for any answer.
MAIN = """
window.addEventListener('load', async () => {
  const begin = await invoke('velto_update_begin', { filename: 'setup.exe' });
  const opened = [];
  for (const label of ['velto-battle-1', 'velto-battle-2']) {
    opened.push(await invoke('velto_open_window', { url: BATTLE_URL, label: label }));
  }
  await e2e.report('main-ready', { begin: begin, opened: opened });
  await e2e.stage('send');
  const sends = [];
  for (let i = 0; i < COUNT; i++) {
    sends.push(invoke('velto_update_chunk', { data: btoa(String(i).padStart(4, '0').repeat(REPEAT)) }));
  }
  const answers = await Promise.all(sends);
  const install = await invoke('velto_update_install');
  await e2e.sleep(1500);
  await e2e.report('main-sent', {
    answers: answers, install: install, later: await invoke('plugin:app|name') });
});
"""

BATTLE = """
window.addEventListener('load', async () => {
  await e2e.report('battle-ready');
  await e2e.stage('send');
  const sends = [];
  for (let i = 0; i < COUNT; i++) {
    sends.push(invoke('velto_update_chunk', { data: btoa('battle'.repeat(REPEAT)) }));
  }
  await e2e.report('battle-sent', {
    chunks: await Promise.all(sends),
    begin: await invoke('velto_update_begin', { filename: 'battle.exe' }),
    install: await invoke('velto_update_install') });
});
"""

# A page of the secondary host, which the access list admits, in the main window.
FOREIGN = """
window.addEventListener('load', async () => {
  await e2e.report('foreign', { results: {
    begin: await invoke('velto_update_begin', { filename: 'setup.exe', total: 3 }),
    chunk: await invoke('velto_update_chunk', { data: 'YWJj' }),
    install: await invoke('velto_update_install') } });
});
"""


def installer_script(marker):
    """A shell script that records how it was run, padded with comment lines to SIZE."""
    head = f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" > '{marker}.part' && mv '{marker}.part' '{marker}'\nexit 0\n"
    line = "#" * 1023 + "\n"
    body = head.encode()
    body += (line * ((SIZE - len(body)) // len(line) + 1)).encode()[: SIZE - len(body)]
    assert len(body) == SIZE
    return body


class InstallerTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.stages = Stages(self.site)
        self.tmp = tempfile.mkdtemp(prefix="e2e-installer.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.folder = os.path.join(self.tmp, "velto-update")

    def start_with_tmpdir(self, args=()):
        return self.start(args, env={"TMPDIR": self.tmp})

    def test_an_appimage_is_streamed_installed_and_the_program_exits(self):
        marker = os.path.join(self.tmp, "marker")
        installer = installer_script(marker)
        self.site.route("/e2e/installer.bin",
                        Reply(200, {"Content-Type": "application/octet-stream"}, installer))
        self.site.route("/app/gorvane", script(STREAM, NAME="Velto-2.0.AppImage", CHUNK=CHUNK))
        app = self.start_with_tmpdir()

        done = self.report("downloaded")
        path = os.path.join(self.folder, "Velto-2.0.AppImage")
        self.assertEqual(done["begin"], {"ok": True, "value": path})
        counts = [min(SIZE, CHUNK * (i + 1)) for i in range(SIZE // CHUNK)]
        self.assertEqual(done["answers"], counts)
        self.assertEqual(done["firstText"], '{"received":65536,"total":5242880,"percent":1}')
        self.assertEqual(done["events"], [
            {"received": n, "total": SIZE, "percent": min(100, int(n / SIZE * 100 + 0.5))} for n in counts])
        self.assertEqual(done["events"][-1]["percent"], 100)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), installer)
        self.assertEqual(os.stat(self.folder).st_mode & 0o777, 0o700)

        self.stages.open("install")
        installed = self.report("installed")
        replied = time.monotonic()
        self.assertEqual(installed["result"], {"ok": True, "value": path})
        wait_until(lambda: os.path.exists(marker), 10, "the installer's marker")
        with open(marker) as f:
            self.assertEqual(f.read(), f"{path}\n0\n")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o755)
        wait_until(lambda: app.process.poll() is not None, 10, "the program's exit")
        ended = time.monotonic() - replied
        self.assertEqual(app.process.returncode, 0)
        # About 0.9 s after the answer; a tenth or ten times of it would fall outside.
        self.assertGreater(ended, 0.5)
        self.assertLess(ended, 3.0)

    def test_three_windows_at_once_and_many_chunks_in_flight(self):
        count, repeat = 48, 4096  # 48 chunks of 16 KiB each from the main window
        length = 4 * repeat
        main_page = script(MAIN, BATTLE_URL=self.builtin_address, COUNT=count, REPEAT=repeat)
        battle_page = script(BATTLE, COUNT=count, REPEAT=repeat // 2)
        loads = []

        def own_address(request):
            # The secondary windows show the very address of the own page: only the
            # main window may stream all the same.
            loads.append(request)
            return main_page if len(loads) == 1 else battle_page

        self.site.route("/app/gorvane", own_address)
        app = self.start_with_tmpdir()
        ready = self.report("main-ready")
        path = os.path.join(self.folder, "setup.exe")
        self.assertEqual(ready["begin"], {"ok": True, "value": path})
        self.assertEqual(ready["opened"], [{"ok": True, "value": None}] * 2)
        self.report("battle-ready")
        self.report("battle-ready")
        self.stages.open("send")

        sent = self.report("main-sent")
        for _ in range(2):
            battle = self.report("battle-sent")
            self.assertEqual(battle["chunks"], [NOT_OWN] * count)
            self.assertEqual((battle["begin"], battle["install"]), (NOT_OWN, NOT_OWN))
        self.assertEqual(len(loads), 3)
        answers = sent["answers"]
        self.assertTrue(all(a["ok"] for a in answers), answers)
        ends = [a["value"] for a in answers]
        self.assertEqual(sorted(ends), [length * (i + 1) for i in range(count)])
        with open(path, "rb") as f:
            content = f.read()
        self.assertEqual(len(content), count * length)
        for i, end in enumerate(ends):
            self.assertEqual(content[end - length:end], str(i).zfill(4).encode() * repeat, f"chunk {i}")

        # The download is complete but cannot run (only an AppImage is made executable):
        # the program says why and goes on.
        self.assertEqual(sent["install"], {
            "ok": False, "error": "Failed to start installer: Permission denied (os error 13)",
            "type": "string"})
        self.assertEqual(sent["later"], {"ok": True, "value": "Velto-gorvane"})
        self.assertIsNone(app.process.poll())

    def test_a_foreign_page_in_the_main_window_changes_nothing(self):
        foreign = self.site.url("/app/foreign", host="127.0.0.1")
        self.site.route("/app/gorvane", f"<script>location.replace({json.dumps(foreign)});</script>")
        self.site.route("/app/foreign", script(FOREIGN))
        self.start_with_tmpdir()
        report = self.report("foreign")
        self.assertEqual(report["_origin"], self.site.origin("127.0.0.1"))
        self.assertEqual(report["results"],
                         {"begin": NOT_OWN, "chunk": NOT_OWN, "install": NOT_OWN})
        self.assertFalse(os.path.exists(self.folder))


if __name__ == "__main__":
    main()
