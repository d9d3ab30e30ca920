#!/usr/bin/env bash
# Lists every include that runs the wrong way, in the checkout you stand in.
#   between folders:  wallet_gui -> wallet_core -> bitcoin;  services -> bitcoin
#   inside wallet_core: session -> paying|book -> remote|secrets -> keys -> root
#     (siblings on one floor do not include each other; wallet.h, the umbrella
#     for tests and tools, stands above all and nothing in the core includes it)
#   inside services: chain_sim -> common, backend -> common (not each other)
#   the window's door: wallet_gui includes no header of wallet_core/keys/ or
#     wallet_core/remote/, nor wallet.h: accounts and services are the Session's
#   inside wallet_gui: the window shell (the App, the one-window guard, the
#     idle lock, the program's main) stands above its screens and panels,
#     which are handed a ScreenContext and include no header of the shell
# Prints one line per wrong include and exits 1 if there is any. Run from the
# source tree's root (the test suite does).
set -euo pipefail
[ -d wallet_core ] && [ -d services ] || { echo "check_includes: run me from the source tree's root" >&2; exit 2; }

python3 - <<'PY'
import os, re, sys

CORE_RANK = {"": 0, "keys": 1, "secrets": 2, "remote": 2, "paying": 3, "book": 3, "session": 4}
SVC_ALLOWED = {"common": {"common"}, "chain_sim": {"chain_sim", "common"}, "backend": {"backend", "common"}}
TOP = {"bitcoin": 0, "wallet_core": 1, "services": 1, "wallet_gui": 2}
TOP_ALLOWED = {"bitcoin": {"bitcoin"}, "wallet_core": {"wallet_core", "bitcoin"},
               "services": {"services", "bitcoin"}, "wallet_gui": {"wallet_gui", "wallet_core", "bitcoin"}}

# The window shell: only its own files include its headers.
GUI_SHELL = {"wallet_gui/app.h", "wallet_gui/app.cpp", "wallet_gui/main.cpp", "wallet_gui/one_window.h",
             "wallet_gui/one_window.cpp", "wallet_gui/idle_lock.h", "wallet_gui/idle_lock.cpp"}

def core_place(rel):
    """(floor name, rank) of a path under wallet_core/."""
    if rel == "wallet.h":
        return "wallet.h", 9
    parts = rel.split("/")
    folder = parts[0] if len(parts) > 1 else ""
    return folder, CORE_RANK.get(folder)

files = []
for top in ("bitcoin", "wallet_core", "services", "wallet_gui"):
    for folder, _, names in os.walk(top):
        files += [os.path.join(folder, n) for n in names]
inc = re.compile(r'^\s*#\s*include\s*[<"]((bitcoin|wallet_core|services|wallet_gui)/[^">]+)[">]', re.M)
wrong, arrows = [], 0
for path in sorted(set(files)):
    if not re.search(r"\.(h|hpp|cpp|cc|in)$", path) or not os.path.isfile(path):
        continue
    top = path.split("/")[0]
    for m in inc.finditer(open(path, encoding="utf-8", errors="replace").read()):
        target, ttop = m.group(1), m.group(2)
        arrows += 1
        line = f"{path} -> {target}"
        if ttop not in TOP_ALLOWED[top]:
            wrong.append(f"{line}   ({top} may not include {ttop})")
            continue
        if top == "wallet_core" and ttop == "wallet_core":
            (f, r), (tf, tr) = core_place(path[len("wallet_core/"):]), core_place(target[len("wallet_core/"):])
            if r is None or tr is None:
                wrong.append(f"{line}   (a folder with no floor: {f if r is None else tf}/)")
            elif tf == "wallet.h":
                wrong.append(f"{line}   (the umbrella is for tests and tools only)")
            elif tr > r or (tr == r and tf != f):
                wrong.append(f"{line}   ({f or 'root'} -> {tf or 'root'} runs {'up' if tr > r else 'sideways'})")
        elif top == "services" and ttop == "services":
            f, tf = path.split("/")[1], target.split("/")[1]
            if f in SVC_ALLOWED and tf not in SVC_ALLOWED[f]:
                wrong.append(f"{line}   (services/{f} may not include services/{tf})")
            elif f not in SVC_ALLOWED and f != "CMakeLists.txt" and "/" in path[len("services/"):]:
                wrong.append(f"{line}   (services/{f}/ is no known folder)")
        elif top == "wallet_gui" and ttop == "wallet_gui":
            if target in GUI_SHELL and path not in GUI_SHELL:
                wrong.append(f"{line}   (a screen reaches up to the window shell: use its ScreenContext)")
        elif top == "wallet_gui" and ttop == "wallet_core":
            rel = target[len("wallet_core/"):]
            if rel == "wallet.h" or rel.split("/")[0] in ("keys", "remote"):
                wrong.append(f"{line}   (the window reaches past its door: use the Session)")

# Files still loose at the top of a layered folder that should not be.
loose = [p for p in files if re.match(r"services/[^/]+\.(h|cpp)$", p)]
for p in loose:
    wrong.append(f"{p}   (a service source outside common/, chain_sim/ and backend/)")

print(f"check_includes: {arrows} include arrows read, {len(wrong)} wrong")
for w in wrong:
    print("  " + w)
sys.exit(1 if wrong else 0)
PY
