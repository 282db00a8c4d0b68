#!/usr/bin/python3
"""Reads what SDL's disk audio driver wrote: interleaved float32 stereo at 44100 Hz.

  disk_audio.py tone FILE [--seconds S] [--from-byte B]
      frequency (zero crossings of the left channel) and RMS of the last S seconds, or of
      everything after byte B; prints "FREQUENCY RMS" (0 0 when there is not enough sound).
      With both, the last S seconds recorded after byte B (an action's place in the recording),
      exit 1 while fewer than S seconds have been recorded since. Silences longer than a tone's
      zero crossing are cut out first: an underrun of a loaded machine is not the tone changing.
      With --or-closed STATE, also when fewer than S seconds came after byte B but the recorder
      (below) says the output has closed its device since: what there is after B is judged.
  disk_audio.py record FIFO FILE --state STATE
      SDL's disk driver writes to FIFO (SDL_DISKAUDIOFILE): appends what comes to FILE, each time the
      program opens its output anew, and keeps STATE saying "open" or "closed". The driver starts its
      file anew at every opening; a player closes its device while nothing plays. STATE also
      counts the openings: "closed 2" after the second closing.
  disk_audio.py size FILE
      the file's size in bytes, 0 when it does not exist yet
  disk_audio.py watch FILE [--from-byte B] [--then CMD...] [--pid P] [--timeout T] [--threshold A]
      waits until a sample louder than A appears after byte B (default: the end of the file when
      the watch starts), running CMD once the starting point is taken; prints
      "START SEEN START_BYTE OFFSET [CPU_START CPU_SEEN]": the wall times (epoch seconds) before CMD
      and when the sound was first seen, the byte offsets of the starting point and of the first
      loud frame, and with --pid the process's CPU clock ticks at both times; exit 1 on time-out

Only the standard library, so that it runs wherever the program's tests run.
"""

import argparse
import array
import math
import os
import subprocess
import sys
import time

RATE = 44100
FRAME = 8  # two float32 channels


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def read_frames(path, first_byte, last_byte=None):
    """Left channel samples of whole frames in [first_byte, last_byte)."""
    first_byte -= first_byte % FRAME
    with open(path, "rb") as f:
        f.seek(first_byte)
        data = f.read() if last_byte is None else f.read(max(0, last_byte - first_byte))
    data = data[: len(data) - len(data) % FRAME]
    samples = array.array("f")
    samples.frombytes(data)
    if sys.byteorder != "little":
        samples.byteswap()
    return samples[0::2]


def without_gaps(left):
    """The samples with every quiet run longer than a tone's zero crossing cut out."""
    out = array.array("f")
    quiet_from = 0
    for i, x in enumerate(left):
        if abs(x) > 1e-4:
            if i - quiet_from <= 200:
                out.extend(left[quiet_from:i])
            out.append(x)
            quiet_from = i + 1
    return out


def tone(left):
    """(frequency, rms) of a channel; the frequency counts rising zero crossings between the first
    and the last one, so a partial period at either end does not bias it."""
    if len(left) < RATE // 10:
        return 0.0, 0.0
    rms = math.sqrt(sum(x * x for x in left) / len(left))
    rising = [i for i in range(1, len(left)) if left[i - 1] < 0.0 <= left[i]]
    if rms < 1e-4 or len(rising) < 3:
        return 0.0, rms
    periods = len(rising) - 1
    return periods * RATE / (rising[-1] - rising[0]), rms


def closed(state_path):
    try:
        with open(state_path) as f:
            return f.read().split()[0] == "closed"
    except (OSError, IndexError):
        return False


def cmd_tone(args):
    end = size(args.file)
    window = int((args.seconds or 1.0) * RATE) * FRAME
    if args.from_byte is not None and args.seconds is not None:
        if end - args.from_byte >= window:
            start = end - window
        elif args.or_closed and closed(args.or_closed):
            start = args.from_byte
        else:
            return 1
    elif args.from_byte is not None:
        start = args.from_byte
    else:
        start = max(0, end - window)
    freq, rms = tone(without_gaps(read_frames(args.file, start, end)))
    print("%.1f %.4f" % (freq, rms))
    return 0


def set_state(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text + "\n")
    os.replace(path + ".tmp", path)


def cmd_record(args):
    out = os.open(args.file, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    openings = 0
    set_state(args.state, "closed 0")
    while True:
        fifo = os.open(args.fifo, os.O_RDONLY)  # until the program opens its output
        openings += 1
        set_state(args.state, "open %d" % openings)
        while True:
            data = os.read(fifo, 65536)
            if not data:
                break
            os.write(out, data)
        os.close(fifo)
        set_state(args.state, "closed %d" % openings)


def cpu_ticks(pid):
    """utime + stime of every thread of a process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cmd_watch(args):
    pos = size(args.file) if args.from_byte is None else args.from_byte
    pos -= pos % FRAME
    start_byte = pos
    cpu_start = cpu_ticks(args.pid) if args.pid else None
    start = time.time()
    if args.then:
        subprocess.run(args.then, check=False)
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        end = size(args.file)
        end -= end % FRAME
        if end > pos:
            seen = time.time()
            cpu_seen = cpu_ticks(args.pid) if args.pid else None
            left = read_frames(args.file, pos, end)
            for i, x in enumerate(left):
                if abs(x) > args.threshold:
                    figures = "%.6f %.6f %d %d" % (start, seen, start_byte, pos + i * FRAME)
                    if args.pid:
                        figures += " %d %d" % (cpu_start, cpu_seen)
                    print(figures)
                    return 0
            pos = end
        time.sleep(0.002)
    return 1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    t = sub.add_parser("tone")
    t.add_argument("file")
    t.add_argument("--seconds", type=float)
    t.add_argument("--from-byte", type=int)
    t.add_argument("--or-closed")
    r = sub.add_parser("record")
    r.add_argument("fifo")
    r.add_argument("file")
    r.add_argument("--state", required=True)
    s = sub.add_parser("size")
    s.add_argument("file")
    w = sub.add_parser("watch")
    w.add_argument("file")
    w.add_argument("--from-byte", type=int)
    w.add_argument("--pid", type=int)
    w.add_argument("--timeout", type=float, default=20.0)
    w.add_argument("--threshold", type=float, default=0.005)
    w.add_argument("--then", nargs=argparse.REMAINDER, default=[])
    args = p.parse_args()
    if args.cmd == "tone":
        sys.exit(cmd_tone(args))
    elif args.cmd == "record":
        cmd_record(args)
    elif args.cmd == "size":
        print(size(args.file))
    else:
        sys.exit(cmd_watch(args))


if __name__ == "__main__":
    main()
