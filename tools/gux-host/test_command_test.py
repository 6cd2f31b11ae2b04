#!/usr/bin/env python3
"""`gux-host test` over a folder with a passing, a failing and a golden-mismatching scenario:
the line of each, the closing line, the exit status, the JUnit report read by a real XML
parser; and `gux-host run --golden` showing the diff, --update-golden writing a golden file.

Usage: test_command_test.py GUX_HOST PLUGIN SUITE_FOLDER"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

gux_host, plugin, suite = sys.argv[1:4]
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + ("\n" + detail if detail else ""))


def gux(*arguments):
    done = subprocess.run([gux_host, *arguments, "--plugin", plugin], capture_output=True,
                          text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


with tempfile.TemporaryDirectory() as work:
    junit = os.path.join(work, "report.xml")
    status, out, err = gux("test", suite, "--junit", junit)
    lines = out.splitlines()
    check(status == 1, "test exits with 1 when a scenario fails", f"status {status}\n{err}")
    check(lines[:1] == [f"ok    {suite}/a-call.yaml (1 expectations)"],
          "the passing scenario's line", out)
    check(f"FAIL  {suite}/b-failing.yaml: {suite}/b-failing.yaml:3: step 1 (expect): expected "
          "log line \"gux-shutdown: a line that never comes\"" in out,
          "the failing scenario's line names its expectation", out)
    check(f"FAIL  {suite}/c-golden-differs.yaml: the timeline differs from the golden timeline "
          f"{suite}/c-golden-differs.timeline" in lines, "the golden mismatch's line", out)
    check(lines[-1:] == ["1 passed, 2 failed"], "the closing line", out)

    report = ElementTree.parse(junit).getroot()
    cases = {case.get("name"): case for case in report.iter("testcase")}
    check(report.get("tests") == "3" and report.get("failures") == "2", "the report's counts",
          str(report.attrib))
    check(sorted(cases) == ["a-call.yaml", "b-failing.yaml", "c-golden-differs.yaml"],
          "one test case per scenario", str(sorted(cases)))
    check(cases["a-call.yaml"].find("failure") is None, "the passing case has no failure")
    failing = cases["b-failing.yaml"].find("failure")
    check(failing is not None and "a line that never comes" in failing.get("message", ""),
          "the failure's message is the failed expectation")
    text = failing.text if failing is not None else ""
    check("The timeline's last lines:" in text and "result     FAILED: 0 of 1" in text,
          "the failure holds the timeline's tail", text)
    golden = cases["c-golden-differs.yaml"].find("failure")
    check(golden is not None and "\n-    0.500  call       GET /gux-shutdown/v1/notification -> "
          "404 No notifications.\n" in golden.text,
          "the golden mismatch's failure holds the diff", golden.text if golden is not None else "")

    # Without golden timelines, the third scenario passes.
    status, out, _ = gux("test", suite, "--skip-golden")
    check(status == 1 and out.splitlines()[-1:] == ["2 passed, 1 failed"],
          "--skip-golden compares no golden timeline", out)

    # run --golden: the unified diff; --update-golden writes a file that then matches.
    scenario = os.path.join(suite, "c-golden-differs.yaml")
    status, out, _ = gux("run", scenario, "--golden", scenario[:-5] + ".timeline")
    check(status == 1, "run --golden exits with 1 on a mismatch", out)
    check("\n@@ -8,7 +8,7 @@\n" in out and
          "\n-    0.500  call       GET /gux-shutdown/v1/notification -> 404 No notifications.\n"
          "+    0.500  call       GET /gux-shutdown/v1/notification -> 404 No shutdown "
          "notifications are currently active.\n" in out, "run --golden shows the unified diff",
          out)
    fresh = os.path.join(work, "fresh.timeline")
    status, out, _ = gux("run", scenario, "--golden", fresh, "--update-golden")
    check(status == 0 and os.path.exists(fresh), "--update-golden writes the golden file", out)
    status, out, _ = gux("run", scenario, "--golden", fresh)
    check(status == 0 and "matches the golden timeline" in out, "a written golden file matches",
          out)
    status, _, err = gux("run", scenario, "--golden", os.path.join(work, "missing.timeline"))
    check(status == 2 and "cannot read the golden timeline" in err, "a missing golden file", err)
    status, _, err = gux("test", os.path.join(work, "nothing-here"))
    check(status == 2 and "no such file or folder" in err, "a missing path", err)

for failure in failures:
    print("test-command: " + failure)
print("test-command: %d checks failed" % len(failures) if failures else "test-command: ok")
sys.exit(1 if failures else 0)
