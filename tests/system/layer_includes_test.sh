#!/usr/bin/env bash
# Each layer sees only the headers of the layers below it: a file of a layer is compiled
# (syntax only, with that file's own command from compile_commands.json) as if it began
# with one include, and the include must be found, or not, as the table says. A layer
# whose target was not built (the windows without Qt) is left out.
set -uo pipefail

build=${OSSEL_BUILD_DIR:?run through ctest, or set OSSEL_BUILD_DIR}
source_dir=${OSSEL_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "SKIP: $commands is missing"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/ossel-layer-includes.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$commands" "$source_dir" "$work" <<'EOF'
import json, os, shlex, subprocess, sys

commands, source_dir, work = sys.argv[1:4]
by_file = {os.path.realpath(e["file"]): e for e in json.load(open(commands))}

# (a file of the layer, the header it includes, whether that header is to be found)
CASES = [
    ("src/platform/CodePage.cpp", "platform/IoFailure.h", True),
    ("src/platform/CodePage.cpp", "helpers/Osselstrings.h", False),
    ("src/platform/CodePage.cpp", "batch/BatchRun.h", False),
    ("src/platform/CodePage.cpp", "ui/Form.h", False),
    ("src/helpers/Osselstrings.cpp", "platform/CodePage.h", True),
    ("src/helpers/Osselstrings.cpp", "batch/LineRewriter.h", False),
    ("src/helpers/Osselstrings.cpp", "helpers/OsselDialogs.h", False),
    ("src/batch/LineRewriter.cpp", "helpers/TextScan.h", True),
    ("src/batch/LineRewriter.cpp", "platform/TempFile.h", True),
    ("src/batch/LineRewriter.cpp", "cli/TerminalEscape.h", False),
    ("src/batch/LineRewriter.cpp", "ui/TextCodec.h", False),
    ("src/batch/LineRewriter.cpp", "windows/RunReport.h", False),
    ("src/cli/TerminalEscape.cpp", "platform/CodePage.h", True),
    ("src/cli/TerminalEscape.cpp", "ui/Form.h", False),
    ("src/cli/TerminalEscape.cpp", "windows/Sprava_Form.h", False),
    ("src/ui/TextCodec.cpp", "platform/CodePage.h", True),
    ("src/ui/TextCodec.cpp", "helpers/Osselstrings.h", False),
    ("src/ui/TextCodec.cpp", "batch/BatchRun.h", False),
    ("src/ui/TextCodec.cpp", "windows/Sprava_Form.h", False),
    ("src/windows/RunReport.cpp", "batch/BatchRun.h", True),
    ("src/windows/RunReport.cpp", "ui/StringGrid.h", True),
    ("src/windows/RunReport.cpp", "helpers/OsselDialogs.h", True),
    ("src/windows/RunReport.cpp", "cli/TerminalEscape.h", False),
]

def probe_command(entry, probe):
    """The file's own compile command, checking only the syntax of probe instead."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
        elif a not in ("-MD", "-MMD"):
            out.append(a)
    return out + ["-fsyntax-only", probe]

failures = 0
for n, (source, header, wanted) in enumerate(CASES):
    entry = by_file.get(os.path.realpath(os.path.join(source_dir, source)))
    if entry is None:
        print(f"-- {source}: not built, left out")
        continue
    probe = os.path.join(work, f"probe{n}.cpp")
    with open(probe, "w") as f:
        f.write(f'#include "{header}"\n')
    run = subprocess.run(probe_command(entry, probe), cwd=entry["directory"],
                         capture_output=True, text=True)
    missing = f"{header}: No such file" in run.stderr
    if run.returncode != 0 and not missing:
        print(f"FAIL: {source} <- {header}: the probe failed otherwise:\n{run.stderr[:2000]}")
        failures += 1
    elif missing == wanted:
        print(f"FAIL: {source} <- {header}: {'not found' if missing else 'found'}")
        failures += 1
    else:
        print(f"ok: {source} <- {header}: {'found' if wanted else 'not found'}")
sys.exit(1 if failures else 0)
EOF
