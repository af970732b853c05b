#!/usr/bin/env python3
"""Tests of scripts/check_layers.py on small trees made for each case in a temporary folder."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")


def run_check(files):
    """Writes files ({path below src/: text}) into a fresh tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout


# A tree that keeps the order: each file includes its own layer, lower layers or the public header.
CLEAN = {
    "platform/thread.h": "#pragma once\n#include <cstdint>\n",
    "image/image.h": '#pragma once\n#include "platform/thread.h"\n',
    "runtime/context.h": '#pragma once\n#include <velnorath/velnorath.h>\n#include "velnorath/velnorath.h"\n'
    '#include "image/image.h"\n',
    "kernels/blend/blend.cpp": '#include "kernels/blend/blend.h"\n#include "runtime/context.h"\n',
    "kernels/blend/blend.h": '#pragma once\n#include "codecs/bc/bc.h"\n',
    "codecs/bc/bc.h": "#pragma once\n",
    "graph/planners/blend_planning.cpp": '#include "graph/evaluation/job.h"\n#include "kernels/blend/blend.h"\n',
    "graph/evaluation/job.h": '#pragma once\n#include "graph/format/format.h"\n',
    "graph/format/format.h": "#pragma once\n",
    "engine/handle.cpp": '#include "graph/evaluation/job.h"\n',
    "api/version.cpp": '#include "velnorath_build_info.h"\n#include "engine/handle.h"\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_in_layer_order_passes(self):
        code, out = run_check(CLEAN)
        self.assertEqual((code, out), (0, ""))

    def test_each_upward_include_fails_with_its_file_and_line(self):
        cases = [
            # (file, its text, the message expected)
            ("runtime/node_buffers.cpp", '#include "runtime/context.h"\n\n#include "engine/handle.h"\n',
             'src/runtime/node_buffers.cpp:3: includes higher layer engine ("engine/handle.h")'),
            ("image/tiled_layout.h", '#pragma once\n#include "runtime/context.h"\n',
             'src/image/tiled_layout.h:2: includes higher layer runtime ("runtime/context.h")'),
            ("pattern/font_cache.cpp", '  #  include "graph/evaluation/job.h"\n',
             'src/pattern/font_cache.cpp:1: includes higher layer graph ("graph/evaluation/job.h")'),
            ("graph/evaluation/walks.cpp", '#include "api/api.h"\n',
             'src/graph/evaluation/walks.cpp:1: includes higher layer api ("api/api.h")'),
        ]
        for path, text, message in cases:
            with self.subTest(path=path):
                tree = dict(CLEAN)
                tree[path] = text
                code, out = run_check(tree)
                self.assertEqual(code, 1)
                self.assertEqual(out.splitlines(), [message])

    def test_every_offence_is_reported(self):
        tree = dict(CLEAN)
        tree["platform/memory.cpp"] = '#include "image/image.h"\n#include "platform/thread.h"\n#include "api/x.h"\n'
        code, out = run_check(tree)
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines(), [
            'src/platform/memory.cpp:1: includes higher layer image ("image/image.h")',
            'src/platform/memory.cpp:3: includes higher layer api ("api/x.h")',
        ])

    def test_paths_and_folders_outside_the_table_fail(self):
        cases = [
            ("runtime/a.cpp", '#include "a.h"\n', 'src/runtime/a.cpp:1: includes "a.h", which lies in no layer'),
            ("runtime/b.cpp", '#include "tools/x.h"\n',
             'src/runtime/b.cpp:1: includes "tools/x.h", which lies in no layer'),
            ("extra/c.cpp", "\n", "src/extra/c.cpp:1: lies in no layer (folder extra/ is not in the layer table)"),
        ]
        for path, text, message in cases:
            with self.subTest(path=path):
                tree = dict(CLEAN)
                tree[path] = text
                code, out = run_check(tree)
                self.assertEqual((code, out.splitlines()), (1, [message]))


if __name__ == "__main__":
    unittest.main()
