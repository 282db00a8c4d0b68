#!/usr/bin/python3
"""Listens to a PulseAudio source (the bench's null sink's monitor) through parec.

  sink_watch.py first-sound [--source S] [--timeout T] [--threshold A] [--quiet Q] [CMD...]
      records Q seconds (default 0.3) and fails with exit 3 when any sample of them is louder than A
      (something else is playing: the measurement would be wrong); then runs CMD, which must return
      at once, and waits for the first sample louder than A (default 0.005). Prints
      "START SEEN PEAK_BEFORE": the wall time (epoch seconds) just before CMD, the time that sample
      reached the sink, and the loudest sample of the quiet stretch. Exit 1 on time-out (default 20 s).
  sink_watch.py peak [--source S] [--seconds S]
      the loudest sample over S seconds (default 1)

The time a sample reached the sink is the time its block came out of parec less the frames after it
in that block: the monitor hands out what the sink has just played, in blocks of about 10 ms.
Only the standard library and parec.
"""

import argparse
import array
import os
import select
import subprocess
import sys
import time

RATE = 44100
CHANNELS = 2
SAMPLE = 4  # float32


class Monitor:
    def __init__(self, source):
        self.proc = subprocess.Popen(
            ["parec", "-d", source, "--format=float32le", "--rate=%d" % RATE, "--channels=%d" % CHANNELS,
             "--latency-msec=10", "--client-name=bench-monitor"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, bufsize=0)
        self.fd = self.proc.stdout.fileno()
        self.rest = b""

    def read(self, timeout):
        """(arrival time, samples) of what came within timeout seconds; samples may be empty."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return time.time(), array.array("f")
        data = os.read(self.fd, 1 << 16)
        now = time.time()
        if not data:
            raise RuntimeError("parec ended: is the sound server running?")
        data = self.rest + data
        whole = len(data) - len(data) % (SAMPLE * CHANNELS)
        self.rest = data[whole:]
        samples = array.array("f")
        samples.frombytes(data[:whole])
        if sys.byteorder != "little":
            samples.byteswap()
        return now, samples

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def peak_of(samples):
    return max((abs(x) for x in samples), default=0.0)


def loudest(mon, seconds):
    """The loudest sample over the next `seconds` of the monitor; None when it gave less within 5 s
    more than that."""
    need = int(seconds * RATE) * CHANNELS
    got = 0
    peak = 0.0
    deadline = time.monotonic() + 5 + seconds
    while got < need:
        if time.monotonic() > deadline:
            return None
        _, samples = mon.read(0.5)
        got += len(samples)
        peak = max(peak, peak_of(samples))
    return peak


def cmd_first_sound(args):
    mon = Monitor(args.source)
    try:
        peak_before = loudest(mon, args.quiet)
        if peak_before is None:
            print("no data from the monitor within %.1f s" % (5 + args.quiet), file=sys.stderr)
            return 2
        if peak_before > args.threshold:
            print("not silent before the launch: peak %.4f" % peak_before, file=sys.stderr)
            return 3
        start = time.time()
        if args.then:
            subprocess.run(args.then, check=False)
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            now, samples = mon.read(0.1)
            for i, x in enumerate(samples):
                if abs(x) > args.threshold:
                    frames_after = (len(samples) - i) // CHANNELS
                    print("%.6f %.6f %.5f" % (start, now - frames_after / RATE, peak_before))
                    return 0
        return 1
    finally:
        mon.close()


def cmd_peak(args):
    mon = Monitor(args.source)
    try:
        peak = loudest(mon, args.seconds)
        if peak is None:
            print("no data from the monitor", file=sys.stderr)
            return 2
        print("%.5f" % peak)
        return 0
    finally:
        mon.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    f = sub.add_parser("first-sound")
    f.add_argument("--source", default="bench.monitor")
    f.add_argument("--timeout", type=float, default=20.0)
    f.add_argument("--threshold", type=float, default=0.005)
    f.add_argument("--quiet", type=float, default=0.3)
    f.add_argument("then", nargs=argparse.REMAINDER)
    k = sub.add_parser("peak")
    k.add_argument("--source", default="bench.monitor")
    k.add_argument("--seconds", type=float, default=1.0)
    args = p.parse_args()
    if args.cmd == "first-sound":
        sys.exit(cmd_first_sound(args))
    sys.exit(cmd_peak(args))


if __name__ == "__main__":
    main()
