#!/usr/bin/env python3
"""Lists the program's source files over 500 lines and functions over 80 lines (60 in tools/,
the transcoding core and its two tools).

Usage: scripts/source_lengths.py [FOLDER...]   (default: every product folder, engine ui app batch
tools; tests are not looked at)
Exits 1 when it lists anything. Functions are found by their braces, which is enough for this
code base's layout (a body opens at the end of the line that names the function).
"""
import os
import re
import sys

MAX_FILE_LINES = 500
MAX_FUNCTION_LINES = 80
# The transcoding core and its tools are read a stage at a time: a function fits a screen.
MAX_FUNCTION_LINES_IN = {'tools': 60}
PRODUCT_FOLDERS = ['engine', 'ui', 'app', 'batch', 'tools']
CONTROL = re.compile(r'\s*(if|for|while|switch|else|do|catch|try)\b')
LAMBDA = re.compile(r'\[[^\]]*\]\s*\(.*\)\s*(mutable\s*)?(->.*)?\{\s*$')


def code_of(line):
    line = re.sub(r'//.*', '', line)
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return re.sub(r"'(\\.|[^'\\])*'", "''", line)


def opens_function(code):
    stripped = code.rstrip()
    return (stripped.endswith('{') and ')' in code and not CONTROL.match(code) and not LAMBDA.search(code)
            and '=' not in code.split('(')[0])


def offenders(path, max_function_lines=MAX_FUNCTION_LINES):
    lines = open(path, encoding='utf-8', errors='replace').read().split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    if len(lines) > MAX_FILE_LINES:
        yield f'{path}: {len(lines)} lines'
    depth, start, start_depth = 0, None, 0
    for i, line in enumerate(lines):
        code = code_of(line)
        if start is None and opens_function(code):
            start, start_depth = i, depth
        depth += code.count('{') - code.count('}')
        if start is not None and depth <= start_depth:
            if i - start + 1 > max_function_lines:
                yield f'{path}:{start + 1}: a function of {i - start + 1} lines: {lines[start].strip()[:70]}'
            start = None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = 0
    for folder in sys.argv[1:] or PRODUCT_FOLDERS:
        limit = MAX_FUNCTION_LINES_IN.get(os.path.normpath(folder).split(os.sep)[0], MAX_FUNCTION_LINES)
        for directory, _, names in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(names):
                if name.endswith(('.cpp', '.h')):
                    for line in offenders(os.path.join(directory, name), limit):
                        print(os.path.relpath(line, root) if line.startswith(root) else line)
                        found += 1
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
