#!/usr/bin/env python3
"""Prints the memory a build may use, in MiB, as two numbers:

    <room now> <size>

`room now`: what the system reports available (MemAvailable), or less where
a memory cgroup of this process, or one above it, leaves less (its limit less
its use, counting its file cache as free: the kernel drops clean cache
before it fails an allocation). `size`: the same without the use, the machine's or cgroup's total,
which does not move with what else runs.

Reads cgroup v2 (memory.max, memory.current) and v1 (memory.limit_in_bytes,
memory.usage_in_bytes). Prints nothing and exits 1 where /proc/meminfo cannot
be read (not Linux); the build then takes no memory figure.
"""

import os
import sys

MIB = 1024 * 1024


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def meminfo():
    text = read("/proc/meminfo")
    if text is None:
        return None
    fields = {}
    for line in text.splitlines():
        name, _, rest = line.partition(":")
        parts = rest.split()
        if parts and parts[0].isdigit():
            fields[name] = int(parts[0]) * 1024
    if "MemTotal" not in fields:
        return None
    return fields["MemTotal"], fields.get("MemAvailable", fields.get("MemFree", 0))


def number(text):
    text = (text or "").strip()
    return int(text) if text.isdigit() else None


def stat_field(folder, names):
    for line in (read(os.path.join(folder, "memory.stat")) or "").splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] in names and parts[1].isdigit():
            return int(parts[1])
    return 0


def folders(mount, path):
    """The cgroup's folder under `mount` and each one above it, up to the mount."""
    path = path.strip("/")
    while True:
        folder = os.path.join(mount, path) if path else mount
        if os.path.isdir(folder):
            yield folder
        if not path:
            return
        path = os.path.dirname(path)


def cgroup_limits():
    """(limit, use) of each memory cgroup level that sets a limit."""
    text = read("/proc/self/cgroup") or ""
    found = []
    for line in text.splitlines():
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        _, controllers, path = parts
        if controllers == "":
            for mount in ("/sys/fs/cgroup", "/sys/fs/cgroup/unified"):
                if os.path.exists(os.path.join(mount, "cgroup.controllers")):
                    for folder in folders(mount, path):
                        limit = number(read(os.path.join(folder, "memory.max")))
                        use = number(read(os.path.join(folder, "memory.current")))
                        if limit is not None and use is not None:
                            cache = stat_field(folder, {"file"}) - stat_field(folder, {"shmem"})
                            found.append((limit, use - cache))
                    break
        elif "memory" in controllers.split(","):
            for folder in folders("/sys/fs/cgroup/memory", path):
                limit = number(read(os.path.join(folder, "memory.limit_in_bytes")))
                use = number(read(os.path.join(folder, "memory.usage_in_bytes")))
                if limit is not None and use is not None:
                    cache = stat_field(folder, {"total_cache"}) - stat_field(folder, {"total_shmem"})
                    found.append((limit, use - cache))
    return found


def main():
    system = meminfo()
    if system is None:
        return 1
    size, room = system
    for limit, use in cgroup_limits():
        size = min(size, limit)
        room = min(room, max(0, limit - max(0, use)))
    print(room // MIB, size // MIB)
    return 0


if __name__ == "__main__":
    sys.exit(main())
