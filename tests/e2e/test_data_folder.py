"""Where the web view keeps its data, and that it outlives the program."""

import os

from driver import E2ETest, Profile, main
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


if __name__ == "__main__":
    main()
