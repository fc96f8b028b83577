#!/usr/bin/python3
"""The review workspace in a real headless Chromium against the built service
and the fake model: upload the bundled sample, follow the run, edit, reload,
approve and download; a refusal shown; no errors in the browser console. Then
against a service that requires an access token: the page asks for it, a wrong
one is refused, Escape declines, and with the right one the list loads and a
download works.
Screenshots of every step go to the artefacts directory.

Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium on this machine)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

SKIP = 77
ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "resources" / "samples"
EDITED_PARAGRAPH = "Tämä kappale on muokattu selaimessa ja sen pitää näkyä Word-tiedostossa."
EDITED_CLIENT = "Testilän kaupungin hankintapalvelut"
# Answers the service is specified to give in these flows; the browser reports
# each failed load as a console line of its own. Anything else fails the test.
EXPECTED_NETWORK_LINES = [
    re.compile(r"/v2/runs/run_[0-9_]+/review - Failed to load resource: the server responded with a status of 404"),
    re.compile(r"/v2/runs - Failed to load resource: the server responded with a status of 422"),
]
TOKEN = "tq-browser-token-5e1b7c93"
TOKEN_RUN = "run_20260101_120000_000001"
# Against the service with a token: the list asked for before the token is given.
TOKEN_NETWORK_LINES = [
    re.compile(r"/v2/runs - Failed to load resource: the server responded with a status of 401"),
]


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def start(command, env=None):
    """Starts a server printing its address line; answers (process, port)."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        match = re.search(r"(\d+)\s*$", line.strip())
        if match:
            return process, int(match.group(1))
    process.kill()
    raise RuntimeError(f"{command[0]} did not start")


class Browser:
    def __init__(self, chromium, artefacts, downloads):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        self.profile = tempfile.mkdtemp(prefix="tq-browser-profile-")
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={self.profile}", "--window-size=1280,800"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            # Chromium's sandbox refuses to run as root; as any other user it stays on.
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                                  "download.prompt_for_download": False})
        driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        self.driver = webdriver.Chrome(service=Service(driver_path), options=options)
        self.driver.set_window_size(1280, 800)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
        self.artefacts = artefacts
        self.console = []
        self.step = 0

    def shot(self, name):
        self.step += 1
        self.driver.save_screenshot(str(self.artefacts / f"{self.step:02d}_{name}.png"))

    def collect_console(self):
        for entry in self.driver.get_log("browser"):
            self.console.append(entry)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


def wait_for(predicate, what, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception:  # the page may be re-rendering between polls
            pass
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def docx_text(path):
    """All text of the document's parts, tags removed, runs joined."""
    texts = []
    with zipfile.ZipFile(path) as archive:
        for name in archive.namelist():
            if name.startswith("word/") and name.endswith(".xml"):
                xml = archive.read(name).decode("utf-8", "replace")
                texts.append("".join(re.findall(r"<w:t(?:\s[^>]*)?>([^<]*)</w:t>", xml)))
    return "\n".join(texts)


def replace_text(element, text):
    from selenium.webdriver.common.keys import Keys

    element.click()
    element.send_keys(Keys.CONTROL, "a")
    element.send_keys(Keys.DELETE)
    element.send_keys(text)


def unexpected_console(entries, expected):
    return [entry for entry in entries
            if entry.get("level") in ("SEVERE", "WARNING")
            and not any(pattern.search(entry.get("message", "")) for pattern in expected)]


def token_pass(args, browser, downloads):
    """A service bound with an access token, holding one failed run: the page asks
    for the token, refuses a wrong one with the service's message, then lists the
    run and downloads its data bundle with the token."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    driver = browser.driver
    find = lambda selector: driver.find_element(By.CSS_SELECTOR, selector)
    data_dir = Path(tempfile.mkdtemp(prefix="tq-browser-token-"))
    run_dir = data_dir / "outputs" / "runs" / TOKEN_RUN
    (run_dir / "inputs").mkdir(parents=True)
    created = time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime())
    (run_dir / "state.json").write_text(
        f'{{"run_id": "{TOKEN_RUN}", "status": "failed", "stage": "failed", "created_at": "{created}",'
        ' "error": {"user_message_fi": "Generointi epäonnistui."}}', encoding="utf-8")
    (run_dir / "inputs" / "tarjouspyynto.txt").write_text("Tarjouspyyntö.\n", encoding="utf-8")
    env = dict(os.environ, TQ_RORIZ_PORT="0", TQ_RORIZ_DATA_DIR=str(data_dir),
               TQ_RORIZ_RESOURCES_DIR=str(ROOT / "resources"), TQ_RORIZ_API_TOKEN=TOKEN)
    service, port = start([args.server], env)
    base = f"http://127.0.0.1:{port}"
    console_from = len(browser.console)
    try:
        driver.get(base + "/")
        field = wait_for(lambda: find("#access-token"), "the access token field")
        assert driver.switch_to.active_element == field, "the token field has the focus"
        assert field.get_attribute("type") == "password"
        assert [label.text for label in field.find_elements(By.XPATH, "./ancestor::dialog//label")] == ["Pääsytunniste"]
        assert not find("#token-error").text, "no error before a token was given"
        browser.shot("token_asked")

        field.send_keys("väärä-tunniste\n")
        wait_for(lambda: find("#token-error").text == "Pääsytunniste puuttuu tai on virheellinen.", "the refusal of a wrong token")
        browser.shot("token_refused")

        # Escape declines: the refusal is shown on the page, and the next call asks again.
        find("#access-token").send_keys(Keys.ESCAPE)
        wait_for(lambda: not driver.find_elements(By.CSS_SELECTOR, "#token-dialog"), "the dialog closed by Escape")
        wait_for(lambda: find("#notice").text == "Pääsytunniste puuttuu tai on virheellinen.", "the refusal on the page")
        find("#refresh-runs").send_keys(Keys.ENTER)
        wait_for(lambda: find("#access-token"), "the token asked again").send_keys(TOKEN + "\n")
        link = wait_for(lambda: find(f'a[href="#/runs/{TOKEN_RUN}"]'), "the runs list with the token")
        assert not driver.find_elements(By.CSS_SELECTOR, "#token-dialog"), "the dialog closed"
        assert driver.execute_script("return sessionStorage.getItem('tq-roriz.access-token')") == TOKEN
        assert driver.execute_script("return localStorage.length") == 0, "nothing kept beyond the tab's session"
        browser.shot("token_runs_listed")

        # The tab keeps the token across a reload: no second question.
        driver.refresh()
        link = wait_for(lambda: find(f'a[href="#/runs/{TOKEN_RUN}"]'), "the runs list after reload")
        assert not driver.find_elements(By.CSS_SELECTOR, "#token-dialog"), "no question after reload"
        link.click()
        wait_for(lambda: find("#privacy-export"), "the failed run's view").click()
        driver.switch_to.alert.accept()
        wait_for(lambda: find("#privacy-download"), "the bundle's download link").click()
        bundle = wait_for(lambda: next((p for p in downloads.glob(f"dsar_export_{TOKEN_RUN}*.zip")), None),
                          "the bundle downloaded with the token", timeout=30)
        wait_for(lambda: zipfile.is_zipfile(bundle), "a complete bundle")
        with zipfile.ZipFile(bundle) as archive:
            assert "state.json" in archive.namelist(), f"the run in the bundle: {archive.namelist()}"
        browser.shot("token_bundle_downloaded")

        browser.collect_console()
        unexpected = unexpected_console(browser.console[console_from:], TOKEN_NETWORK_LINES)
        assert not unexpected, f"browser console with a token: {unexpected}"
    finally:
        service.kill()
        service.wait()
        shutil.rmtree(data_dir, ignore_errors=True)


def run(args, chromium):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    artefacts = Path(args.artefacts)
    shutil.rmtree(artefacts, ignore_errors=True)
    artefacts.mkdir(parents=True)
    downloads = artefacts / "downloads"
    downloads.mkdir()
    data_dir = Path(tempfile.mkdtemp(prefix="tq-browser-data-"))
    fake, fake_port = start([args.fake, "--port", "0"])
    env = dict(os.environ, TQ_RORIZ_PORT="0", TQ_RORIZ_DATA_DIR=str(data_dir),
               TQ_RORIZ_RESOURCES_DIR=str(ROOT / "resources"),
               TQ_RORIZ_OPENAI_BASE_URL=f"http://127.0.0.1:{fake_port}", TQ_RORIZ_OPENAI_LOG_ENABLED="0")
    service, port = start([args.server], env)
    base = f"http://127.0.0.1:{port}"
    browser = Browser(chromium, artefacts, downloads)
    driver = browser.driver
    find = lambda selector: driver.find_element(By.CSS_SELECTOR, selector)
    try:
        driver.get(base + "/")
        wait_for(lambda: find("#new-offer-form"), "the new offer form")
        browser.shot("start")
        browser.collect_console()

        # A refusal of the service is shown as its Finnish message.
        too_short = data_dir / "lyhyt.txt"
        too_short.write_text("Liian lyhyt tarjouspyyntö.\n", encoding="utf-8")
        find("#files").send_keys(str(too_short))
        find("#api-key").send_keys("sk-browser-test")
        find("#create-run").click()
        wait_for(lambda: "riittävästi tekstiä" in find("#create-error").text, "the refusal message")
        browser.shot("refusal_shown")
        browser.collect_console()

        # The bundled sample: upload, then follow the run to completion.
        driver.get(base + "/#/new")
        wait_for(lambda: find("#new-offer-form"), "the new offer form")
        assert find("#api-key").get_attribute("value") == "sk-browser-test", "key kept in the tab's session"
        samples = sorted(str(path) for path in SAMPLES.iterdir() if path.is_file())
        find("#files").send_keys("\n".join(samples))
        find("#create-run").click()
        wait_for(lambda: re.match(r"^#/runs/run_[0-9_]+$", driver.execute_script("return location.hash")), "the run view")
        run_id = driver.execute_script("return location.hash").split("/")[-1]
        try:
            wait_for(lambda: find("#run-progress"), "the progress bar", timeout=5)
            browser.shot("following")
        except AssertionError:
            pass  # the fake model may finish before the first poll
        wait_for(lambda: find("#offer-title"), "the review of the completed run", timeout=120)
        browser.shot("review")
        assert run_id in find("#runs-list").text or find(f'a[href="#/runs/{run_id}"]'), "run listed"

        # Every control has a name a screen reader reads.
        unnamed = driver.execute_script("""
            return Array.from(document.querySelectorAll('input, textarea, select, button'))
              .filter((el) => !(el.getAttribute('aria-label') || (el.labels && el.labels.length)
                                || (el.tagName === 'BUTTON' && el.textContent.trim())))
              .map((el) => el.outerHTML.slice(0, 80));""")
        assert not unnamed, f"controls without a label: {unnamed}"

        # Reorder, add and remove paragraphs by keyboard.
        first, second = find("#p-2-0").get_attribute("value"), find("#p-2-1").get_attribute("value")
        down = find('[aria-label="Siirrä alas: Luku 3, kappale 1"]')
        down.send_keys(Keys.ENTER)
        assert find("#p-2-0").get_attribute("value") == second and find("#p-2-1").get_attribute("value") == first
        assert driver.switch_to.active_element.get_attribute("aria-label") == "Siirrä alas: Luku 3, kappale 2"
        find('[aria-label="Siirrä ylös: Luku 3, kappale 2"]').send_keys(Keys.ENTER)
        assert find("#p-2-0").get_attribute("value") == first, "moved back"
        count = len(driver.find_elements(By.CSS_SELECTOR, "textarea[id^='p-2-']"))
        find('[aria-label="Lisää kappale lukuun 3"]').send_keys(Keys.ENTER)
        added = driver.switch_to.active_element
        assert added.get_attribute("id") == f"p-2-{count}", "the new paragraph has the focus"
        added.send_keys("Lisätty kappale")
        find(f'[aria-label="Poista Luku 3, kappale {count + 1}"]').send_keys(Keys.ENTER)
        assert len(driver.find_elements(By.CSS_SELECTOR, "textarea[id^='p-2-']")) == count

        # Edit a paragraph and the client; the page saves by itself.
        paragraph = find("#p-1-0")
        paragraph.click()
        wait_for(lambda: "kappale 1" in find("#evidence-panel").text, "the paragraph's evidence")
        replace_text(paragraph, EDITED_PARAGRAPH)
        replace_text(find("#cover-client_name"), EDITED_CLIENT)
        find("#offer-title").click()
        wait_for(lambda: find("#save-status").text.startswith("Tallennettu"), "the saved status", timeout=15)
        browser.shot("edited_and_saved")

        # Reload: the edits are kept on the server.
        driver.refresh()
        wait_for(lambda: find("#offer-title"), "the review after reload")
        assert find("#p-1-0").get_attribute("value") == EDITED_PARAGRAPH, "paragraph edit kept"
        assert find("#cover-client_name").get_attribute("value") == EDITED_CLIENT, "client edit kept"
        browser.shot("reloaded_edits_kept")
        browser.collect_console()

        # Approve (acknowledging the warnings shown) and download the Word file.
        approve = find("#approve-export")
        warnings = driver.find_elements(By.CSS_SELECTOR, "#approval-warnings")
        if warnings:
            assert not approve.is_enabled(), "approval waits for the warnings to be acknowledged"
            find("#acknowledge-warnings").click()
        approve.click()
        link = wait_for(lambda: find("#download-docx"), "the download link", timeout=60)
        browser.shot("approved")
        link.click()
        docx = wait_for(lambda: next((p for p in downloads.glob("*.docx")), None), "the downloaded DOCX", timeout=30)
        wait_for(lambda: zipfile.is_zipfile(docx), "a complete DOCX")
        text = docx_text(docx)
        assert EDITED_PARAGRAPH in text, "edited paragraph in the DOCX"
        assert EDITED_CLIENT in text, "edited client in the DOCX"
        browser.collect_console()

        # Privacy: the run's data as a bundle, then erased; each after a confirmation.
        find("#privacy-export").click()
        driver.switch_to.alert.accept()
        wait_for(lambda: find("#privacy-download"), "the bundle's download link").click()
        bundle = wait_for(lambda: next((p for p in downloads.glob("dsar_export_*.zip")), None), "the bundle", timeout=30)
        wait_for(lambda: zipfile.is_zipfile(bundle), "a complete bundle")
        with zipfile.ZipFile(bundle) as archive:
            assert "review.json" in archive.namelist(), f"review in the bundle: {archive.namelist()}"
        browser.shot("privacy_bundle")

        # A narrow window still shows the review in one column.
        driver.set_window_size(420, 900)
        driver.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.4)
        browser.shot("narrow_window")
        driver.execute_script("document.getElementById('p-1-0').scrollIntoView()")
        time.sleep(0.2)
        browser.shot("narrow_window_chapter")
        driver.set_window_size(1280, 800)

        find("#privacy-erase").click()
        driver.switch_to.alert.accept()
        wait_for(lambda: driver.execute_script("return location.hash") == "#/", "the start view after erasure")
        wait_for(lambda: f'#/runs/{run_id}' not in find("#runs-list").get_attribute("innerHTML"), "the run gone from the list")
        assert not (data_dir / "outputs" / "runs" / run_id).exists(), "run directory erased"
        browser.shot("erased")

        browser.collect_console()
        unexpected = unexpected_console(browser.console, EXPECTED_NETWORK_LINES)
        assert not unexpected, f"browser console: {unexpected}"

        token_pass(args, browser, downloads)
        print(f"browser test passed; screenshots in {artefacts}")
        return 0
    except Exception:
        try:
            browser.shot("failure")
            browser.collect_console()
            print("console:", browser.console, file=sys.stderr)
        except Exception:
            pass
        raise
    finally:
        browser.close()
        for process in (service, fake):
            process.kill()
            process.wait()
        shutil.rmtree(data_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--artefacts", required=True)
    args = parser.parse_args()
    chromium = find_chromium()
    if not chromium:
        print("SKIPPED: Chromium is not installed (scripts/setup installs chromium, chromium-driver and python3-selenium)")
        return SKIP
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("FAILED: Chromium is installed but python3-selenium is not (scripts/setup installs it)")
        return 1
    try:
        return run(args, chromium)
    except AssertionError as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
