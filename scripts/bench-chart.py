#!/usr/bin/env python3
"""Draws the benchmark's chart and writes the tables of docs/performance.md, both from the
CSV that zoomlet_bench --csv wrote, and the live, idle and target figures from the run's
output beside it (bench.txt next to bench.csv), when it is there. Standard library only.

    python3 scripts/bench-chart.py bench/results/bench.csv bench/results/chart.svg \\
        docs/performance.md

The tables go between the lines <!-- bench:begin --> and <!-- bench:end -->.
"""
import os
import csv
import math
import sys
from collections import defaultdict

BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"
COLOURS = ["#1b9e77", "#d95f02", "#7570b3"]  # one for each picture area


def load(path):
    rows = defaultdict(dict)  # (size, zoom) -> stage -> (server, client, toolkit, floor)
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            key = (row["size"], int(row["zoom"]))
            rows[key][row["stage"]] = tuple(
                float(row[k]) for k in ("server_ms", "client_ms", "toolkit_ms", "floor_ms"))
    return rows


def run_output(csv_path):
    """The Live, X server, Idle, Memory and Targets paragraphs of the run's output, if it is there."""
    path = os.path.splitext(csv_path)[0] + ".txt"
    if not os.path.exists(path):
        return []
    keep, out = False, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(("Live:", "X server:", "Idle:", "Memory:", "Targets")):
                keep = True
            elif not line:
                keep = False
            if keep:
                out.append(line)
    return out


def sizes_of(rows):
    sizes = sorted({s for s, _ in rows}, key=lambda s: [int(v) for v in s.split("x")])
    zooms = sorted({z for _, z in rows})
    return sizes, zooms


def chart(rows, path):
    sizes, zooms = sizes_of(rows)
    width, height = 820, 420
    left, right, top, bottom = 70, 290, 40, 50
    plot_w, plot_h = width - left - right, height - top - bottom
    values = [v for key in rows for v in rows[key]["grab"][:3] if v > 0]
    lo = 10 ** math.floor(math.log10(min(values)))
    hi = 10 ** math.ceil(math.log10(max(values)))

    def x(i):
        return left + plot_w * i / max(len(zooms) - 1, 1)

    def y(ms):
        return top + plot_h * (1 - (math.log10(ms) - math.log10(lo))
                               / (math.log10(hi) - math.log10(lo)))

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="DejaVu Sans, sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="22" font-size="14">One refresh, grab() with its repaint: '
           'milliseconds per frame</text>']
    decade = lo
    while decade <= hi:
        for step in (1, 2, 5):
            ms = decade * step
            if ms > hi:
                break
            out.append(f'<line x1="{left}" x2="{left + plot_w}" y1="{y(ms):.1f}" '
                       f'y2="{y(ms):.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{left - 6}" y="{y(ms) + 4:.1f}" text-anchor="end">'
                       f'{ms:g}</text>')
        decade *= 10
    for i, zoom in enumerate(zooms):
        out.append(f'<text x="{x(i):.1f}" y="{top + plot_h + 18}" text-anchor="middle">'
                   f'{zoom * 100}%</text>')
    out.append(f'<text x="{left + plot_w / 2}" y="{height - 10}" text-anchor="middle">'
               'zoom</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" '
               'stroke="#888"/>')
    legend_y = top + 10
    for colour, size in zip(COLOURS, sizes):
        for which, dash, label in ((0, "", "X server enlarges"),
                                   (1, ' stroke-dasharray="6 4"', "program enlarges"),
                                   (2, ' stroke-dasharray="2 3"', "Qt only")):
            points = " ".join(f"{x(i):.1f},{y(rows[(size, z)]['grab'][which]):.1f}"
                              for i, z in enumerate(zooms))
            out.append(f'<polyline points="{points}" fill="none" stroke="{colour}" '
                       f'stroke-width="2"{dash}/>')
            lx = left + plot_w + 14
            out.append(f'<line x1="{lx}" x2="{lx + 28}" y1="{legend_y}" y2="{legend_y}" '
                       f'stroke="{colour}" stroke-width="2"{dash}/>')
            out.append(f'<text x="{lx + 34}" y="{legend_y + 4}">{size.replace("x", " × ")}, '
                       f'{label}</text>')
            legend_y += 20
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def ratio(value, reference):
    # A reference that costs next to nothing (Qt's conversion shares the pixmap's pixels)
    # makes no ratio, nor a stage that a way does not have.
    return f"{value / reference:.2f}" if reference >= 0.001 and value > 0 else "–"


def ms(value, digits):
    return f"{value:.{digits}f}" if value > 0 else "–"


def table(rows, output):
    sizes, zooms = sizes_of(rows)
    lines = ["Whole refresh (`grab()` with its repaint), milliseconds per frame. *X server*: "
             "the X server enlarges the capture (Render, from the capture's shared segment); "
             "*program*: Zoomlet replicates it into the window's buffer, as where the server "
             "cannot; *Qt only*: `QScreen::grabWindow`, `QPixmap::transformed`, `drawPixmap`; "
             "*fill*: the X server filling the picture area with one colour (the floor).", "",
             "| picture area | zoom | X server | program | Qt only | fill | X server / program "
             "| X server / Qt only | X server / fill |", "|---|--:|--:|--:|--:|--:|--:|--:|--:|"]
    for size in sizes:
        for zoom in zooms:
            server, client, theirs, floor = rows[(size, zoom)]["grab"]
            lines.append(f"| {size.replace('x', ' × ')} | {zoom * 100}% | {server:.2f} | "
                         f"{client:.2f} | {theirs:.2f} | {floor:.2f} | {ratio(server, client)} | "
                         f"{ratio(server, theirs)} | {ratio(server, floor)} |")
    middle = "1920x1080" if "1920x1080" in sizes else sizes[0]
    lines += ["", f"Each stage at {middle.replace('x', ' × ')}; *floor*: copying the captured "
              "frame (capture, convert) or the output frame (magnify) between buffers that are "
              "not in the cache, or the X server's fill (paint). With the X server enlarging, "
              "the program magnifies nothing: the server does it while it paints.", "",
              "| zoom | stage | X server | program | Qt only | floor | X server / program "
              "| X server / floor |", "|--:|---|--:|--:|--:|--:|--:|--:|"]
    for zoom in zooms:
        for stage in ("capture", "convert", "magnify", "paint"):
            server, client, theirs, floor = rows[(middle, zoom)][stage]
            lines.append(f"| {zoom * 100}% | {stage} | {ms(server, 3)} | {ms(client, 3)} | "
                         f"{ms(theirs, 3)} | {ms(floor, 3)} | {ratio(server, client)} | "
                         f"{ratio(server, floor)} |")
    if output:
        lines += ["", "Live, the X server's own cost per picture, idle, memory and the targets, "
                  "from the same run:", "", "```"]
        lines += output
        lines += ["```"]
    return "\n".join(lines)


def update_readme(path, text):
    with open(path) as f:
        readme = f.read()
    if BEGIN not in readme or END not in readme:
        sys.exit(f"bench-chart.py: {path} has no {BEGIN} ... {END} lines for the table")
    head, rest = readme.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(f"{head}{BEGIN}\n{text}\n{END}{tail}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    rows = load(sys.argv[1])
    if not rows or any("grab" not in stages for stages in rows.values()):
        sys.exit(f"bench-chart.py: {sys.argv[1]} holds no complete benchmark run")
    chart(rows, sys.argv[2])
    update_readme(sys.argv[3], table(rows, run_output(sys.argv[1])))


if __name__ == "__main__":
    main()
