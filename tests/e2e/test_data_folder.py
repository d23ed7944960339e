"""Where the web view keeps its data, and that it outlives the program."""

import os
import signal
import stat

from driver import App, E2ETest, Profile, main
from panel import Reply, page

FOLDER = "io.velto.desktop.gorvane"
# What the web view keeps in its cache folder; it makes them on its first start.
CACHES = {"WebKitCache", "CacheStorage"}

# Stores a mark in a script cookie and in local storage when asked to (?store=),
# and reports what it finds in both either way.
STORE_PAGE = page(
    "",
    """<script>
window.addEventListener('load', () => {
  const seen = { cookie: document.cookie, storage: localStorage.getItem('e2e-mark') };
  const mark = %s;
  if (mark) {
    document.cookie = 'page-mark=' + mark + '; max-age=86400; secure; samesite=lax; path=/';
    localStorage.setItem('e2e-mark', mark);
  }
  e2e.report('data', seen);
});
</script>""",
)


class DataFolderTest(E2ETest):
    foreign = False

    def serve(self, mark):
        headers = {"Content-Type": "text/html; charset=utf-8"}
        if mark:
            headers["Set-Cookie"] = f"server-mark={mark}; Max-Age=86400; Secure; Path=/"
        body = STORE_PAGE % (f"'{mark}'" if mark else "null")
        self.site.route("/app/gorvane", Reply(200, headers, body))

    def assert_caches_in(self, folder, profile):
        """The web caches are in the one data folder, and no folder of ours is under a
        cache home (set, or the default under HOME)."""
        self.assertLessEqual(CACHES, set(os.listdir(folder)))
        for cache_home in (profile.cache, os.path.join(profile.home, ".cache")):
            self.assertFalse(os.path.exists(os.path.join(cache_home, FOLDER)), cache_home)

    def test_cookies_and_storage_persist_in_the_identifier_folder(self):
        profile = Profile()
        self.addCleanup(profile.remove)

        self.serve("m41")
        first = self.start(profile=profile)
        fresh = self.report("data")
        self.assertNotIn("page-mark", fresh["cookie"])
        self.assertIsNone(fresh["storage"])
        # Closed as a user closes it: the last window gone, the program ends by itself.
        first.window().wm("close")
        self.assertEqual(first.wait_exit(), 0)
        first.verify_clean_end()
        # All of the web view's data is in the one folder, and nothing beside it.
        self.assertEqual(os.listdir(profile.data), [FOLDER])
        self.assertNotEqual(os.listdir(os.path.join(profile.data, FOLDER)), [])
        self.assert_caches_in(os.path.join(profile.data, FOLDER), profile)

        self.site.requests.clear()
        self.serve(None)
        self.start(profile=profile)
        seen = self.report("data")
        self.assertEqual(sorted(seen["cookie"].split("; ")), ["page-mark=m41", "server-mark=m41"])
        self.assertEqual(seen["storage"], "m41")
        (load,) = self.site.log("GET", "/app/gorvane")
        self.assertEqual(sorted(load.header("Cookie").split("; ")), ["page-mark=m41", "server-mark=m41"])

    def test_without_xdg_data_home_the_folder_is_under_the_home_folder(self):
        self.serve(None)
        app = self.start(env={"XDG_DATA_HOME": None})
        self.report("data")
        share = os.path.join(app.profile.home, ".local", "share")
        self.assertEqual(os.listdir(share), [FOLDER])
        self.assertNotEqual(os.listdir(os.path.join(share, FOLDER)), [])
        self.assertEqual(os.listdir(app.profile.data), [])
        self.assert_caches_in(os.path.join(share, FOLDER), app.profile)

    def test_an_existing_open_folder_is_made_private(self):
        """Cookies, local storage and IndexedDB hold the session: a folder that other users
        can read is closed before the web view writes into it."""
        profile = Profile()
        self.addCleanup(profile.remove)
        folder = os.path.join(profile.data, FOLDER)
        os.mkdir(folder)
        os.chmod(folder, 0o755)

        self.serve("m52")
        self.start(profile=profile)
        self.report("data")
        self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)
        self.assertTrue(os.path.exists(os.path.join(folder, "cookies.sqlite")))

    def test_a_folder_that_cannot_be_private_stops_the_program(self):
        cases = [("symbolic link", "is a symbolic link")]
        if os.geteuid() == 0:
            cases.append(("another user's folder", "is not private to this user"))
        for name, text in cases:
            with self.subTest(name):
                profile = Profile()
                self.addCleanup(profile.remove)
                folder = os.path.join(profile.data, FOLDER)
                elsewhere = os.path.join(profile.root, "elsewhere")
                os.mkdir(elsewhere)
                os.chmod(elsewhere, 0o755)
                if name == "symbolic link":
                    os.symlink(elsewhere, folder)
                    watched = elsewhere
                else:
                    os.mkdir(folder)
                    os.chmod(folder, 0o755)
                    os.chown(folder, 65534, 65534)
                    watched = folder

                self.serve(None)
                app = App(profile=profile).start()
                self.addCleanup(app.stop)
                code = app.wait_exit(10)
                app.stop()
                output = app.stderr().decode(errors="replace")
                self.assertEqual(code, -signal.SIGABRT, output)
                self.assertIn(
                    f"error while running velto desktop shell: the data folder {folder} {text}",
                    output,
                )
                self.assertEqual(app.windows(), [])
                self.assertEqual(self.site.log("GET", "/app/gorvane"), [])
                # Nothing reached into it: neither its mode nor its content changed.
                self.assertEqual(stat.S_IMODE(os.lstat(watched).st_mode), 0o755)
                self.assertEqual(os.listdir(watched), [])


if __name__ == "__main__":
    main()
