#!/usr/bin/env python3
"""Per-stage frame times of an fps log (--fps-log): for every timeline
segment the log passes through, the number of frames, the 95th-percentile
and the worst frame time, the worst against the 95th percentile, and the
largest step of the frame position into or within the stage (a long frame
makes the clock-driven position jump by its length at 33 frames a second).

usage: fps_stages.py PRESENTATION_DIR FPS_LOG
"""
import math
import os
import sys


def read_segments(path):
    """The timeline's segments as (first, last, layout) in file order; the
    layouts in order of first appearance."""
    segments, order, previous = [], [], 0
    with open(path) as timeline:
        for line in timeline:
            if line.startswith('#'):
                continue
            fields = line.split(None, 2)
            end, name = int(fields[0], 0), fields[2].rstrip('\r\n').split('\t')[0]
            if name != '<END>':
                segments.append((previous, end, name))
                if name.lower() not in [n.lower() for n in order]:
                    order.append(name)
            previous = end
    return segments, order


def segment_of(frame, segments, order):
    """The segment the player shows at a frame position: the first layout in
    order of appearance with a segment holding the whole frame number."""
    whole = math.trunc(frame)
    for name in order:
        for segment in reversed([s for s in segments if s[2].lower() == name.lower()]):
            if segment[0] <= whole <= segment[1]:
                return segment
    return segments[-1]


def percentile(values, fraction):
    values = sorted(values)
    return values[int(fraction * (len(values) - 1) + 0.5)]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    segments, order = read_segments(os.path.join(sys.argv[1], 'timeline.mx'))
    stages, steps, previous = {}, {}, None
    with open(sys.argv[2]) as log:
        for line in log:
            frame, ms = (float(v) for v in line.split())
            segment = segment_of(frame, segments, order)
            stages.setdefault(segment, []).append((frame, ms))
            if previous is not None:
                steps[segment] = max(steps.get(segment, 0.0), frame - previous)
            previous = frame
    print('%-14s %11s %6s %8s %8s %9s %6s %9s' %
          ('stage', 'frames', 'count', 'p95 ms', 'worst', 'at frame', 'ratio', 'max step'))
    for segment in sorted(stages):
        times = stages[segment]
        p95 = percentile([ms for _, ms in times], 0.95)
        at, worst = max(times, key=lambda t: t[1])
        print('%-14s %5i-%-5i %6i %8.2f %8.2f %9.2f %6.1f %9.2f' %
              (segment[2], segment[0], segment[1], len(times), p95, worst, at, worst / p95,
               steps.get(segment, 0.0)))


if __name__ == '__main__':
    main()
