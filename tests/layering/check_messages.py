#!/usr/bin/env python3
"""Message texts are inline variables of one namespace spread over many
headers: two headers defining one name with different texts would compile and
silently keep one of them. Every name must carry one text wherever it is
defined."""
import pathlib
import re
import sys

DEFINITION = re.compile(r'inline\s+constexpr\s+std::string_view\s+(\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')
PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')


def main(root: pathlib.Path) -> int:
    texts: dict[str, tuple[str, str]] = {}
    failures = []
    for folder in ("engine", "platform", "app"):
        for header in sorted((root / folder).rglob("*.h")):
            source = header.read_text(encoding="utf-8")
            for match in DEFINITION.finditer(source):
                name, text = match.group(1), "".join(PIECE.findall(match.group(2)))
                where = str(header.relative_to(root))
                if name in texts and texts[name][0] != text:
                    failures.append(f"{name}: {texts[name][1]} and {where} give different texts")
                texts.setdefault(name, (text, where))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
