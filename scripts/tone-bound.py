#!/usr/bin/env python3
"""The least time a search can take in the window when every beep holds the walk in order for
its tone, from a `pelgo-headless --log` of the same search and the steps a second the machine
gives with every thread.

The steps between two records are those of the length to beat the first of them leaves; work
done before that record is known, with a longer length, is kept only where a log replays it (a
subtree's first 65,536 steps). Counting none of it, the stretch after a record cannot start before
the record is found, and the next record's tone cannot start before this one's has ended, so the
search takes at least the sum, over the stretches between beeps, of the longer of one tone and the
stretch's steps at that rate, plus the last tone.

    scripts/tone-bound.py LOG STEPS_PER_SECOND [TONE_SECONDS]

Example: route 4 of the sample on 13 threads (1,342,191,487 steps in 11.0 s headless):

    cd run && PELGO_THREADS=13 ../build/pelgo-headless --keys 4o --log route4.jsonl
    ../scripts/tone-bound.py route4.jsonl 122e6
"""
import json
import sys


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    rate = float(sys.argv[2])
    tone = float(sys.argv[3]) if len(sys.argv) == 4 else 0.040
    beeps = []
    with open(sys.argv[1]) as log:
        for line in log:
            event = json.loads(line)
            if event.get("event") == "beep":
                beeps.append(event["steps"])
    if not beeps:
        sys.exit("no beeps in the log")
    total = beeps[0] / rate
    for before, after in zip(beeps, beeps[1:]):
        total += max(tone, (after - before) / rate)
    total += tone  # the last beep's tone
    print(f"{len(beeps)} beeps, {len(beeps) * tone:.2f} s of tones, {beeps[-1]:,} steps")
    print(f"search alone at {rate:,.0f} steps/s: {beeps[-1] / rate:.2f} s")
    print(f"least time with the tones holding the walk: {total:.2f} s")


if __name__ == "__main__":
    main()
