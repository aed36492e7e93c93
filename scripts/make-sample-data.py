#!/usr/bin/env python3
"""Writes the sample map (examples/pelgo.dat) and starting routes (examples/pelgo.in).

Deterministic: the same files come out on every run. The addresses avoid the panel at the
top right of the screen (map x >= 510 and y >= 340); the depot lies near the middle. The
routes divide the 120 addresses by compass sector around the depot, each in a shuffled
(poor) order; route 1 is small so that optimising it is quick.
"""
import math
import os
import random

STREETS = [
    "Mill Lane", "Church Street", "Station Road", "High Street", "Park Avenue",
    "Brook Close", "Orchard Way", "Quarry Hill", "Willow Crescent", "Ash Grove",
    "Market Square", "Canal Walk", "Victoria Road", "School Lane", "Kings Row",
    "Meadow Drive", "Bridge End", "Chapel Yard", "Elm Terrace", "Forge Street",
]
ROUTE_SIZES = [10, 25, 40, 45]
DEPOT = (318, 262)


def in_panel(x, y):
    return x >= 510 and y >= 340


def make_points(rng):
    points = []
    seen = {DEPOT}
    while len(points) < 120:
        x, y = rng.randint(0, 639), rng.randint(21, 500)
        if in_panel(x, y) or (x, y) in seen:
            continue
        seen.add((x, y))
        points.append((x, y))
    return points


def make_routes(rng, points):
    # Sort by angle around the depot and cut the circle into four sectors; route 1's sector
    # is the one nearest the depot's east so it stays compact.
    ids = sorted(range(1, 121), key=lambda i: math.atan2(points[i - 1][1] - DEPOT[1],
                                                         points[i - 1][0] - DEPOT[0]))
    routes, start = [], 0
    for size in ROUTE_SIZES:
        route = ids[start:start + size]
        rng.shuffle(route)
        routes.append(route)
        start += size
    return routes


def main():
    rng = random.Random(1987)
    points = make_points(rng)
    lines = [f"0 {DEPOT[0]} {DEPOT[1]} Depot, Yard Road"]
    for i, (x, y) in enumerate(points, start=1):
        lines.append(f"{i} {x} {y} {rng.randint(1, 180)} {rng.choice(STREETS)}")
    routes = make_routes(rng, points)
    numbers = []
    for route in routes:
        numbers.append(len(route))
        numbers.extend(route)

    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
    with open(os.path.join(out_dir, "pelgo.dat"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))
    with open(os.path.join(out_dir, "pelgo.in"), "wb") as f:
        f.write("".join(f"{n}\r\n" for n in numbers).encode("ascii"))


if __name__ == "__main__":
    main()
