#!/usr/bin/env python3
"""Lists every TRY that sits in a braced initialiser after another element.

g++ does not destroy the elements of a braced initialiser already built when
the statement expression inside TRY returns, so each failure there leaks
them. Usage: try_in_braces.py FILE_OR_FOLDER...; exits 1 when any is found.
"""
import pathlib
import re
import sys

# A `{` after one of these opens a block, not an initialiser.
BLOCK_BEFORE = re.compile(
    r'(\)|;|\}|\belse|\bdo|\btry|\bconst|\boverride|\bnoexcept|\bmutable|\bnamespace\s+\w+|^)\s*$')
LAMBDA_RETURN_TYPE = re.compile(r'->\s*[\w:<>, ]+\s*$')


def blank(text):
    """The text with comments and literals emptied, every offset kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i) + 2
        elif text.startswith('R"', i):
            delimiter = re.match(r'R"([^(]*)\(', text[i:]).group(1)
            j = text.find(')' + delimiter + '"', i) + len(delimiter) + 2
        elif text[i] == '"' or (text[i] == "'" and not (i > 0 and text[i - 1].isalnum())):
            quote, j = text[i], i + 1
            while text[j] != quote:
                j += 2 if text[j] == '\\' else 1
            j += 1
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(re.sub(r'[^\n]', ' ', text[i:j]))
        i = j
    return ''.join(out)


def opens_block(code, brace):
    before = code[max(0, brace - 80):brace]
    return bool(BLOCK_BEFORE.search(before) or LAMBDA_RETURN_TYPE.search(before))


def after_another_element(code, position):
    """Whether some braced initialiser around `position` already holds an element before it."""
    depth, element_before = 0, False
    for i in range(position - 1, -1, -1):
        c = code[i]
        if c in ')]}':
            depth += 1
        elif c in '([':
            if depth == 0:
                element_before = False
            else:
                depth -= 1
        elif c == '{':
            if depth > 0:
                depth -= 1
                continue
            if opens_block(code, i):
                return False
            if element_before:
                return True
        elif c == ',' and depth == 0:
            element_before = True
        elif c == ';' and depth == 0:
            return False
    return False


def findings(path):
    text = path.read_text()
    code = blank(text)
    lines = text.splitlines()
    for match in re.finditer(r'\bTRY\(', code):
        if after_another_element(code, match.start()):
            number = code.count('\n', 0, match.start()) + 1
            yield f'{path}:{number}: TRY after another element of a braced initialiser: {lines[number - 1].strip()}'


def main(arguments):
    files = []
    for argument in map(pathlib.Path, arguments):
        files += sorted(argument.rglob('*.[ch]*')) if argument.is_dir() else [argument]
    found = [line for path in files if path.suffix in ('.cpp', '.h') for line in findings(path)]
    print('\n'.join(found) if found else 'no TRY after another element of a braced initialiser')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
