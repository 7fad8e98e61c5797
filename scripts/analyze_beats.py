#!/usr/bin/env python3
"""Finds the tempo, the beats and each beat's loudness in one song.

usage: analyze_beats.py AUDIO_FILE

Prints one JSON object on standard output:
  {"bpm": 120.0, "beatTimesSeconds": [...], "beatEnergies": [...], "durationSeconds": 30.0}
beatEnergies holds one value from 0 to 1 per beat (its loudness against the song's loud parts).
On failure it prints {"error": "<message>"} and exits 1.

aubio's tracker gives the tempo and where the beats fall, but it needs a few seconds to lock on and
skips beats now and then. So the beats printed here are a grid at the tracker's period, followed
forward and backward from its beats and pulled onto the nearest detected onset, which keeps every
beat even where the tracker left one out.
"""

import json
import math
import os
import sys

HOP = 512
WINDOW = 1024
# A grid beat moves onto an onset no further away than this share of the period.
SNAP_SHARE = 0.15
# The loudness that counts as 1: this percentile of the beats' loudness, so that one peak does not
# flatten every other beat.
LOUD_PERCENTILE = 95


def fail(message):
    print(json.dumps({"error": message}))
    sys.exit(1)


def read_signal(aubio, path):
    """Decodes the song once: tracker beats, onsets and the energy of each hop."""
    source = aubio.source(path, 0, HOP)
    rate = source.samplerate
    tracker = aubio.tempo("default", WINDOW, HOP, rate)
    onsets_finder = aubio.onset("default", WINDOW, HOP, rate)
    tracker_beats = []
    onsets = []
    hop_energy = []
    frames = 0
    while True:
        samples, read = source()
        block = samples[:read]
        frames += read
        hop_energy.append(float((block.astype("float64") ** 2).sum()) if read else 0.0)
        if tracker(samples)[0]:
            tracker_beats.append(tracker.get_last_s())
        if onsets_finder(samples)[0]:
            onsets.append(onsets_finder.get_last_s())
        if read < HOP:
            break
    return rate, frames, tracker_beats, onsets, tracker.get_bpm(), hop_energy


def tracker_period(tracker_beats, bpm):
    """The beat period in seconds: aubio's tempo refined over the tracker's own beat gaps, counting a
    gap that spans several periods (a skipped beat) as that many."""
    if bpm <= 0:
        return 0.0
    period = 60.0 / bpm
    spanned = 0.0
    counted = 0
    for before, after in zip(tracker_beats, tracker_beats[1:]):
        gap = after - before
        periods = round(gap / period)
        if periods >= 1 and abs(gap - periods * period) < 0.2 * period:
            spanned += gap
            counted += periods
    return spanned / counted if counted >= 4 else period


def nearest(sorted_times, t):
    """The time in sorted_times closest to t, or None."""
    if not sorted_times:
        return None
    low, high = 0, len(sorted_times)
    while low < high:
        middle = (low + high) // 2
        if sorted_times[middle] < t:
            low = middle + 1
        else:
            high = middle
    candidates = sorted_times[max(0, low - 1):low + 1]
    return min(candidates, key=lambda c: abs(c - t))


def follow_grid(anchor, period, candidates, first, last):
    """Beats from `anchor` every `period` seconds, forward up to `last` and backward down to `first`,
    each pulled onto a candidate within reach (which then carries the grid on)."""
    reach = SNAP_SHARE * period
    beats = [anchor]
    for direction in (1, -1):
        previous = anchor
        while True:
            predicted = previous + direction * period
            if predicted > last or predicted < first:
                break
            close = nearest(candidates, predicted)
            beat = close if close is not None and abs(close - predicted) <= reach else predicted
            beats.append(beat)
            previous = beat
    return sorted(beats)


def beat_energies(beats, period, hop_energy, rate, frames):
    """The RMS level from each beat to the next, against the loud parts of the song (0 to 1)."""
    if not beats:
        return []
    levels = []
    for i, start in enumerate(beats):
        end = beats[i + 1] if i + 1 < len(beats) else start + period
        first = max(0, int(start * rate) // HOP)
        last = min(len(hop_energy), max(first + 1, int(math.ceil(end * rate / HOP))))
        span = hop_energy[first:last]
        samples = min(frames, last * HOP) - first * HOP
        levels.append(math.sqrt(sum(span) / samples) if samples > 0 else 0.0)
    ranked = sorted(levels)
    loud = ranked[min(len(ranked) - 1, int(len(ranked) * LOUD_PERCENTILE / 100))]
    if loud <= 0:
        return [0.0 for _ in levels]
    return [min(1.0, level / loud) for level in levels]


def fitted_bpm(beats, period):
    """Tempo of the printed grid: the least-squares slope of beat time over beat number."""
    if len(beats) < 2:
        return 60.0 / period if period > 0 else 0.0
    numbers = [0]
    for before, after in zip(beats, beats[1:]):
        numbers.append(numbers[-1] + max(1, round((after - before) / period)))
    mean_n = sum(numbers) / len(numbers)
    mean_t = sum(beats) / len(beats)
    spread = sum((n - mean_n) ** 2 for n in numbers)
    if spread <= 0:
        return 60.0 / period
    slope = sum((n - mean_n) * (t - mean_t) for n, t in zip(numbers, beats)) / spread
    return 60.0 / slope if slope > 0 else 60.0 / period


def analyze(aubio, path):
    rate, frames, tracker_beats, onsets, bpm, hop_energy = read_signal(aubio, path)
    duration = frames / float(rate) if rate else 0.0
    period = tracker_period(tracker_beats, bpm)
    if period <= 0 or not tracker_beats:
        return {"bpm": 0, "beatTimesSeconds": [], "beatEnergies": [], "durationSeconds": round(duration, 4)}
    candidates = sorted(set(onsets) | set(tracker_beats))
    anchor = nearest(candidates, tracker_beats[0])
    if anchor is None or abs(anchor - tracker_beats[0]) > SNAP_SHARE * period:
        anchor = tracker_beats[0]
    # No beats in the silence before the first sound or after the last one.
    reach = SNAP_SHARE * period
    first = max(0.0, candidates[0] - reach)
    last = min(duration, candidates[-1] + reach)
    beats = [b for b in follow_grid(anchor, period, candidates, first, last) if 0 <= b <= duration]
    energies = beat_energies(beats, period, hop_energy, rate, frames)
    return {
        "bpm": round(fitted_bpm(beats, period), 2),
        "beatTimesSeconds": [round(b, 4) for b in beats],
        "beatEnergies": [round(e, 4) for e in energies],
        "durationSeconds": round(duration, 4),
    }


def main(argv):
    if len(argv) != 2:
        fail("분석할 음악 파일 하나를 지정해 주세요.")
    path = argv[1]
    if not os.path.isfile(path):
        fail("음악 파일을 찾지 못했어요: " + path)
    try:
        import aubio
    except ImportError:
        fail("이 Python에서 aubio를 불러오지 못했어요. python3-aubio를 설치해 주세요.")
    try:
        result = analyze(aubio, path)
    except Exception as error:  # aubio raises plain RuntimeErrors for files it cannot decode
        fail("음악 파일을 분석하지 못했어요: " + str(error).strip())
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
