"""Writes the zip archive ARCHIVE of the folder TOP, its members sorted, each
at the time EPOCH and with its mode, and nothing of who made it."""
import os
import sys
import time
import zipfile

archive, top, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip's times start in 1980
paths = []
for folder, folders, files in os.walk(top):
    paths.append(folder + "/")
    paths.extend(os.path.join(folder, name) for name in files)
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
    for path in sorted(paths):
        member = zipfile.ZipInfo(path.replace(os.sep, "/"), stamp)
        member.create_system = 3  # Unix, so that the modes below count
        if path.endswith("/"):
            member.external_attr = (0o40755 << 16) | 0x10
            out.writestr(member, b"")
        else:
            mode = 0o755 if os.stat(path).st_mode & 0o111 else 0o644
            member.external_attr = (0o100000 | mode) << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                out.writestr(member, data.read(), compresslevel=9)
