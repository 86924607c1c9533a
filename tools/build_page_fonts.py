#!/usr/bin/python3
"""Builds the page's fonts from the npm packages the lockfile pins.

    build_page_fonts.py --ui ui --packages node_modules --out <folder>

Rubik's Latin and Cyrillic variable subsets are copied as they are. The icon
font is cut to its unfilled instance and to the code points that the page
writes (&#xE5CA; in HTML, "\\uE5CA" in scripts, "\\e5ca" in styles); a code
point the font lacks fails the build instead of drawing a blank box. The
fonts' licences are copied beside them.

Run it with Debian's /usr/bin/python3, whose fontTools (with brotli for
woff2) the setup script installs.
"""

import argparse
import re
import shutil
import sys
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

RUBIK_FILES = ("rubik-latin-wght-normal.woff2", "rubik-cyrillic-wght-normal.woff2")
ICON_FILE = "material-symbols-rounded.woff2"
LICENCES = (
    ("@fontsource-variable/rubik/LICENSE", "Rubik-OFL.txt"),
    ("@material-symbols/font-400/LICENSE", "MaterialSymbols-LICENSE.txt"),
)

# Icons live in the font's private use area; no other text of the page does.
PRIVATE_USE = range(0xE000, 0xF900)
ESCAPES = {
    ".html": re.compile(r"&#x([0-9A-Fa-f]{4,6});"),
    ".js": re.compile(r"\\u([0-9A-Fa-f]{4})|\\u\{([0-9A-Fa-f]{1,6})\}"),
    ".css": re.compile(r"\\([0-9A-Fa-f]{4,6})"),
}


def icon_code_points(ui):
    """Every private-use code point of the page's files, with a file using it."""
    found = {}
    for path in sorted(ui.iterdir()):
        pattern = ESCAPES.get(path.suffix)
        if pattern is None or not path.is_file():
            continue
        for match in pattern.finditer(path.read_text(encoding="utf-8")):
            digits = next(group for group in match.groups() if group)
            code_point = int(digits, 16)
            if code_point in PRIVATE_USE:
                found.setdefault(code_point, path.name)
    return found


def cut_icons(source, code_points, target):
    font = TTFont(source)
    cmap = font.getBestCmap()
    missing = [f"U+{cp:04X} ({name})" for cp, name in sorted(code_points.items()) if cp not in cmap]
    if missing:
        raise SystemExit(f"{source.name} has no glyph for: {', '.join(missing)}")
    if "fvar" in font:
        axes = {axis.axisTag for axis in font["fvar"].axes}
        # The page draws outlined icons: FILL 0, the rest at the defaults.
        font = instancer.instantiateVariableFont(font, {tag: None for tag in axes} | {"FILL": 0})
    options = subset.Options()
    options.flavor = "woff2"
    # Icons are written as code points, so the ligatures that spell them by
    # name are not needed.
    options.layout_features = []
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(code_points))
    subsetter.subset(font)
    font.flavor = "woff2"
    font.save(target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ui", type=Path, required=True)
    parser.add_argument("--packages", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()

    rubik = args.packages / "@fontsource-variable/rubik/files"
    icons = args.packages / "@material-symbols/font-400" / ICON_FILE
    for needed in (rubik, icons):
        if not needed.exists():
            raise SystemExit(f"{needed} is missing: run scripts/setup (it runs npm ci)")

    code_points = icon_code_points(args.ui)
    if not code_points:
        raise SystemExit(f"no icon code points found under {args.ui}")

    args.out.mkdir(parents=True, exist_ok=True)
    for name in RUBIK_FILES:
        shutil.copyfile(rubik / name, args.out / name)
    for source, name in LICENCES:
        shutil.copyfile(args.packages / source, args.out / name)
    cut_icons(icons, code_points, args.out / ICON_FILE)
    print(f"{len(code_points)} icons, {(args.out / ICON_FILE).stat().st_size} bytes")


if __name__ == "__main__":
    sys.exit(main())
