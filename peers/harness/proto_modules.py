"""The protocol-buffer modules of a peer, generated with protoc when the peer starts.

The generated files are needed only until they are imported: their folder goes before
load_protos returns, so a peer that is ended in any way (its own exit, SIGTERM, SIGKILL) leaves
nothing in TMPDIR.
"""

import importlib
import os
import subprocess
import sys
import tempfile


def load_protos(proto_dir, prefix, files=None):
    """{name: module} of the .proto files in proto_dir (all of them when files is None)."""
    if files is None:
        files = sorted(f for f in os.listdir(proto_dir) if f.endswith(".proto"))
    modules = {}
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        subprocess.run(["protoc", "-I", proto_dir, "--python_out", tmp] +
                       [os.path.join(proto_dir, f) for f in files], check=True)
        sys.path.insert(0, tmp)
        try:
            for f in files:
                name = os.path.splitext(f)[0]
                modules[name] = importlib.import_module(name + "_pb2")
        finally:
            sys.path.remove(tmp)
    return modules
