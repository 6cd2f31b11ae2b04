#!/usr/bin/python3
"""The page of `gux-host serve` in a real browser (headless Chromium through selenium and
chromedriver): it connects to the event stream, a click on "Switch maintenance on" sends the host
controls, and the countdown appears and falls. A screenshot of the page is kept as a test
artefact. Skips (exit 77) with a message where Chromium, chromedriver or selenium is missing.

Usage: serve_browser_test.py GUX_HOST SHUTDOWN_PLUGIN SCREENSHOT_PNG
Chromium is looked up on PATH (chromium, chromium-browser) unless BROX_CHROMIUM names it.
"""
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_test  # noqa: E402  (the server helper and the deadline)

SKIP = 77


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def main():
    gux_host, plugin, screenshot = sys.argv[1:4]
    browser = os.environ.get("BROX_CHROMIUM") or shutil.which("chromium") or \
        shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not browser:
        skip("Chromium is not installed (Debian: apt-get install chromium chromium-driver)")
    if not driver_path:
        skip("chromedriver is not installed (Debian: apt-get install chromium-driver)")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        skip("selenium is not installed for " + sys.executable +
             " (Debian: apt-get install python3-selenium)")

    serve_test.GUX_HOST, serve_test.SHUTDOWN_PLUGIN = gux_host, plugin
    profile = tempfile.mkdtemp(prefix="serve-browser-")
    server = serve_test.Server()
    driver = None
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for flag in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-quic",
                     "--window-size=1280,900", "--user-data-dir=" + profile):
            options.add_argument(flag)
        # Chromium refuses to start as root with its sandbox; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
        driver.set_page_load_timeout(serve_test.DEADLINE)
        driver.get(server.url + "/")

        def text(element_id):
            return driver.find_element(By.ID, element_id).text

        serve_test.wait_for(lambda: text("connection") == "live", "the page's event stream")
        serve_test.wait_for(lambda: "PlatformShutdown_Enabled" in text("timeline"),
                            "the timeline so far")
        assert text("notification") == "No shutdown notification", text("notification")
        assert text("countdown") == "", text("countdown")

        duration = driver.find_element(By.ID, "duration")
        duration.clear()
        duration.send_keys("30")
        driver.find_element(By.ID, "maintenance-on").click()

        def countdown():
            match = re.fullmatch(r"(\d+) s", text("countdown"))
            return int(match.group(1)) if match else None

        first = serve_test.wait_for(countdown, "the countdown to appear")
        assert first <= 30, first
        assert text("reason").startswith("PlatformMaintenance"), text("reason")
        later = serve_test.wait_for(lambda: (lambda n: n if n is not None and n < first
                                             else None)(countdown()),
                                    "the countdown to fall")
        assert "200 /_host/resource-event" in text("answer"), text("answer")
        driver.save_screenshot(screenshot)
        print("countdown %d s, then %d s; screenshot %s" % (first, later, screenshot))
    finally:
        if driver is not None:
            driver.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
