"""The settings dialog of the real program under Xvfb, driven by
WebKitWebDriver: a saved profile on the home page, the dialog's tabs, and a
change of language that the page, the window title and the tray menu follow
(with no GTK critical warning on the way).

Run inside scripts/sandbox. MORVANE_PROGRAM names the program.
"""
import json
import os
import time
import unittest

from ui_run import PROGRAM, ProgramRun, process_alive, wait_for
from webdriver import missing

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LONG_NAME = "OZM Morvane Cloud monitor"
PROFILE = "studio-us-west-2"
MONITOR_URL = "https://studio.us-west-2.morvanecloud.ozm.com"
SETTINGS = {
    "profiles": {PROFILE: {"id": "monitor-0123456789abcdef", "url": MONITOR_URL, "name": "studio"}},
    "mostRecentProfile": PROFILE,
    "autoLoginToRecentProfile": False,
    "enableTelemetry": False,
    "enableUpdates": False,
    "enableJobdownloadOverwriteFiles": False,
    "playFirstStartAnimation": False,
    "preferredLocale": None,
}
OZM_CONFIG = f"[profile {PROFILE}]\nregion = us-west-2\nmonitor_id = monitor-0123456789abcdef\n"


def native_texts(lang):
    """The program's own texts of one language (key: "JSON text" lines)."""
    texts = {}
    with open(os.path.join(ROOT, "assets", "locales", f"{lang}.yml"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or ": " not in line:
                continue
            key, value = line.rstrip("\n").split(": ", 1)
            texts[key] = json.loads(value)
    return texts


def page_text(lang, path):
    with open(os.path.join(ROOT, "ui", "public", f"{lang}.json"), encoding="utf-8") as f:
        value = json.load(f)
    for key in path.split("."):
        value = value[key]
    return value


def tray_texts(run):
    return {item["id"]: item["text"] for item in ((run.state() or {}).get("tray") or {}).get("items", [])}


# Menu bar items and their text keys.
MENU_KEYS = {"submit-job-bundle": "submit-job-bundle", "settings": "settings", "switch_profile": "switch-profile",
             "quit": "quit.menu", "copy_link_to_page": "copy-link-to-page", "goto_page": "goto-page",
             "changelog": "change-log", "attributions": "legal-notice", "about": "about"}


def menu_texts(run):
    return {item["id"]: item["text"] for item in run.main().get("menu") or []}


def expected_menu(lang):
    t = native_texts(lang)
    return {item: t[key] for item, key in MENU_KEYS.items()}


def expected_tray(lang):
    t = native_texts(lang)
    return {"hide": t["show-hide"], "switch_profile": t["switch-profile"], "quit": t["quit.button"]}



def select_tab(run, css):
    """Clicks a tab of the settings dialog until it is the selected one: a
    click that lands while the dialog is still opening does not count."""
    def selected():
        element = run.find(css)
        return bool(element) and run.session._call("GET", f"/element/{element}/attribute/aria-selected") == "true"

    def click_and_check():
        if not selected():
            run.click(css)
        return wait_for(selected, timeout=5)

    if not wait_for(click_and_check):
        raise AssertionError(f"{css} never became the selected tab")

class SettingsLanguageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not os.environ.get("DISPLAY"):
            raise missing("needs MORVANE_PROGRAM and a display (scripts/sandbox)")

    def test_a_new_language_reaches_the_page_the_title_and_the_tray(self):
        run = ProgramRun(self, settings=SETTINGS, ozm_config=OZM_CONFIG)
        run.wait_element("[data-testid=home-page]")
        run.settle()
        # Automatic sign-in is off: the home page stays with the profile chosen.
        self.assertTrue(wait_for(lambda: run.session._call(
            "GET", f"/element/{run.find('[data-testid=profile-select]')}/property/value") == PROFILE))
        self.assertTrue(run.session.url().startswith("morvane-app://localhost/"), run.session.url())
        en = native_texts("en")
        self.assertEqual(tray_texts(run), expected_tray("en"))
        self.assertEqual(menu_texts(run), expected_menu("en"))
        self.assertEqual(run.main()["title"], en["disconnected.win-title"].replace("%{long_name}", LONG_NAME))
        run.screenshot("home")

        run.click("[data-testid=settings-button]")
        self.assertTrue(wait_for(lambda: run.displayed("#settings-tab-application")))
        run.screenshot("settings-application")
        select_tab(run, "#settings-tab-profile")
        self.assertTrue(wait_for(lambda: run.text("[data-testid=profile-monitor-url]") == MONITOR_URL),
                        run.text("[data-testid=profile-monitor-url]"))
        run.screenshot("settings-profile")

        select_tab(run, "#settings-tab-language")
        self.assertTrue(wait_for(lambda: run.displayed("[data-testid=language-select]")))
        run.screenshot("settings-language")
        run.click("[data-testid=language-select] option[value=de]")
        run.click("[data-testid=language-confirm-button]")

        self.assertTrue(wait_for(lambda: run.settings().get("preferredLocale") == "de"), run.settings())
        de = native_texts("de")
        self.assertNotEqual(expected_tray("de"), expected_tray("en"))
        self.assertTrue(wait_for(lambda: tray_texts(run) == expected_tray("de")), tray_texts(run))
        self.assertEqual(run.main()["title"], de["disconnected.win-title"].replace("%{long_name}", LONG_NAME))
        # The program's "locale-changed" event switched the page's language too.
        settings_label = page_text("de", "buttons.settings")
        self.assertNotEqual(settings_label, page_text("en", "buttons.settings"))
        self.assertTrue(wait_for(lambda: run.content("[data-testid=settings-button]") == settings_label),
                        run.content("[data-testid=settings-button]"))
        self.assertIn("Refreshing UI elements after locale change", run.log_text())
        run.screenshot("settings-language-changed")

        # Confirming the language already shown saves nothing more.
        writes = run.log_text().count("Refreshing UI elements after locale change")
        run.click("[data-testid=language-confirm-button]")
        time.sleep(1.0)
        self.assertEqual(run.settings()["preferredLocale"], "de")
        self.assertEqual(run.log_text().count("Refreshing UI elements after locale change"), writes)

        # The next start builds the menu bar and the page in the saved language.
        self.assertTrue(run.stop(), "the first start did not end")
        again = ProgramRun(self, again=run)
        self.assertTrue(wait_for(lambda: menu_texts(again) == expected_menu("de")), menu_texts(again))
        self.assertEqual(tray_texts(again), expected_tray("de"))
        self.assertTrue(wait_for(lambda: again.session.url().endswith("?lng=de")), again.session.url())

    def test_tray_updates_raise_no_gtk_critical(self):
        # A critical warning of GTK ends the program here: the start sets the
        # tray, and each change of language sets it again.
        run = ProgramRun(self, extra_env={"G_DEBUG": "fatal-criticals"}, settings=SETTINGS,
                         ozm_config=OZM_CONFIG)
        run.wait_element("[data-testid=home-page]")
        run.settle()
        self.assertEqual(tray_texts(run), expected_tray("en"))
        pid = run.state()["pid"]
        run.click("[data-testid=settings-button]")
        select_tab(run, "#settings-tab-language")
        self.assertTrue(wait_for(lambda: run.displayed("[data-testid=language-select]")))
        for lang in ("de", "fr"):
            run.click(f"[data-testid=language-select] option[value={lang}]")
            run.click("[data-testid=language-confirm-button]")
            self.assertTrue(wait_for(lambda: tray_texts(run) == expected_tray(lang)), tray_texts(run))
            self.assertTrue(process_alive(pid), lang)
        self.assertTrue(process_alive(pid))


if __name__ == "__main__":
    unittest.main(verbosity=2)
