#!/usr/bin/env python3
"""The program exports exactly the host API; plug-ins carry no GNU unique symbols.

usage: check_exports.py PROGRAM DYNLIST PLUGIN_ROOT [--sanitized]

A sanitized program also exports the sanitizer runtime's interceptors; there only the
project's own names are checked."""
import glob
import re
import subprocess
import sys

program, dynlist, plugin_root = sys.argv[1:4]
api = set(re.findall(r"^\s*([A-Za-z0-9_]+);", open(dynlist).read(), re.M))
failures = []

out = subprocess.run(["readelf", "--dyn-syms", "-W", program], capture_output=True, text=True,
                     check=True).stdout
exported = set()
for line in out.splitlines():
    f = line.split()
    # Num: Value Size Type Bind Vis Ndx Name
    if len(f) >= 8 and f[3] in ("FUNC", "OBJECT") and f[6] != "UND" and f[4] in ("GLOBAL", "WEAK"):
        if "@" not in f[7]:  # versioned names are libc data copied into the program
            exported.add(f[7])
sanitized = "--sanitized" in sys.argv[4:]
extra = sorted(s for s in exported if s not in api and not s.startswith("_")
               and (not sanitized or s.startswith(("qv_", "quovix_"))))
if extra:
    failures.append("exported but not host API: " + ", ".join(extra[:20]))
missing = sorted(api - exported)
if missing:
    failures.append("host API not exported: " + ", ".join(missing[:20]))
if len(api) < 100:
    failures.append(f"the host API list looks truncated ({len(api)} names)")

plugins = glob.glob(f"{plugin_root}/*/build/*.so")
for so in plugins:
    syms = subprocess.run(["readelf", "-Ws", so], capture_output=True, text=True, check=True).stdout
    # Helper files beside the plug-ins (the shaderc carrier) are not block libraries: they are
    # never reloaded, and their prebuilt archives carry unique symbols of their own.
    if " quovix_get_library" not in syms:
        continue
    unique = [l.split()[-1] for l in syms.splitlines() if " UNIQUE " in l]
    if unique:
        failures.append(f"{so}: GNU unique symbols {unique[:5]}")

for f in failures:
    print("FAIL:", f)
print(f"{len(exported)} exported symbols, {len(api)} host API names, {len(plugins)} plug-ins checked")
sys.exit(1 if failures else 0)
