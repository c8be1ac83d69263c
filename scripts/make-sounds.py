#!/usr/bin/env python3
"""Synthesises the game's short sound clips into assets/sounds (16-bit mono WAV, 22050 Hz).

Run once after changing a recipe; the WAVs are committed, so builds need nothing. Only the
standard library is used, with a fixed seed, so the same script gives the same files.
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "sounds")
rng = random.Random(7)


def noise(n):
    return [rng.uniform(-1.0, 1.0) for _ in range(n)]


def lowpass(xs, cutoff):
    """One-pole low-pass at `cutoff` Hz."""
    a = math.exp(-2.0 * math.pi * cutoff / RATE)
    y, out = 0.0, []
    for x in xs:
        y = (1 - a) * x + a * y
        out.append(y)
    return out


def highpass(xs, cutoff):
    low = lowpass(xs, cutoff)
    return [x - l for x, l in zip(xs, low)]


def env(n, attack, decay_time):
    """Linear attack (seconds), then exponential decay with time constant `decay_time`."""
    a = max(1, int(attack * RATE))
    out = []
    for i in range(n):
        t = i / RATE
        g = i / a if i < a else math.exp(-(t - attack) / decay_time)
        out.append(g)
    return out


def tone(n, freq, phase=0.0, wobble=0.0, wobble_rate=0.0, glide=0.0):
    """A sine whose pitch glides by `glide` (ratio over the clip) and wobbles."""
    out, ph = [], phase
    for i in range(n):
        t = i / RATE
        f = freq * (1 + glide * i / n) * (1 + wobble * math.sin(2 * math.pi * wobble_rate * t))
        ph += 2 * math.pi * f / RATE
        out.append(math.sin(ph))
    return out


def mul(a, b):
    return [x * y for x, y in zip(a, b)]


def mix(*parts):
    n = max(len(p) for p, _ in parts)
    out = [0.0] * n
    for p, gain in parts:
        for i, x in enumerate(p):
            out[i] += gain * x
    return out


def silence(seconds):
    return [0.0] * int(seconds * RATE)


def samples(seconds):
    return int(seconds * RATE)


def normalise(xs, rms_target=0.18, peak_limit=0.89):
    """Same loudness for every clip: scale to one RMS, but never past the peak limit."""
    rms = math.sqrt(sum(x * x for x in xs) / max(1, len(xs)))
    peak = max(abs(x) for x in xs) or 1.0
    g = min(rms_target / rms if rms > 0 else 1.0, peak_limit / peak)
    # A short fade at the end so no clip stops with a click.
    fade = min(len(xs), samples(0.005))
    out = [x * g for x in xs]
    for i in range(fade):
        out[len(out) - 1 - i] *= i / fade
    return out


def write(name, xs):
    path = os.path.join(OUT, name + ".wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, x)) * 32767)) for x in normalise(xs)))
    return path


def footstep(cut):
    n = samples(0.14)
    return mul(lowpass(noise(n), cut), env(n, 0.004, 0.03))


def shot(length, body_hz, crack_hz, boom):
    n = samples(length)
    crack = mul(highpass(noise(n), crack_hz), env(n, 0.001, length * 0.12))
    body = mul(lowpass(noise(n), body_hz), env(n, 0.002, length * 0.3))
    thump = mul(tone(n, 70, glide=-0.5), env(n, 0.002, length * 0.25))
    return mix((crack, 0.8), (body, 1.0), (thump, boom))


def click(length=0.03, hz=2500):
    n = samples(length)
    return mul(mix((tone(n, hz), 0.6), (highpass(noise(n), 1500), 0.5)), env(n, 0.0005, 0.006))


def notes(freqs, each):
    out = []
    for f in freqs:
        n = samples(each)
        out += mul(mix((tone(n, f), 1.0), (tone(n, 2 * f), 0.25)), env(n, 0.005, each * 0.45))
    return out


RECIPES = {
    "footstep_1": lambda: footstep(900),
    "footstep_2": lambda: footstep(650),
    "shot_pistol": lambda: shot(0.22, 1800, 3000, 0.4),
    "shot_rifle": lambda: shot(0.30, 2600, 4000, 0.5),
    "shot_shotgun": lambda: shot(0.55, 900, 2200, 1.2),
    "melee_swing": lambda: mul(lowpass(highpass(noise(samples(0.25)), 400), 2500),
                               [math.sin(math.pi * i / samples(0.25)) ** 2 for i in range(samples(0.25))]),
    "hit": lambda: mix((mul(tone(samples(0.18), 110, glide=-0.6), env(samples(0.18), 0.002, 0.04)), 1.0),
                       (mul(lowpass(noise(samples(0.18)), 600), env(samples(0.18), 0.001, 0.02)), 0.8)),
    "pain": lambda: mul(lowpass(mix((tone(samples(0.35), 150, wobble=0.06, wobble_rate=18, glide=-0.25), 1.0),
                                    (tone(samples(0.35), 300, wobble=0.06, wobble_rate=18, glide=-0.25), 0.5),
                                    (noise(samples(0.35)), 0.15)), 1200),
                        env(samples(0.35), 0.03, 0.12)),
    "death": lambda: mul(lowpass(mix((tone(samples(0.9), 140, wobble=0.08, wobble_rate=7, glide=-0.55), 1.0),
                                     (tone(samples(0.9), 210, wobble=0.08, wobble_rate=7, glide=-0.55), 0.5),
                                     (noise(samples(0.9)), 0.1)), 900),
                         env(samples(0.9), 0.05, 0.35)),
    "pickup": lambda: notes([660, 990], 0.09),
    "ui_click": lambda: click(),
    "reload": lambda: click(0.04, 1800) + silence(0.16) + click(0.05, 1300),
    "zombie_groan": lambda: mul(lowpass(mix((tone(samples(1.2), 85, wobble=0.12, wobble_rate=3.5), 1.0),
                                            (tone(samples(1.2), 128, wobble=0.12, wobble_rate=3.5), 0.6),
                                            (noise(samples(1.2)), 0.2)), 500),
                                env(samples(1.2), 0.25, 0.5)),
    "explosion": lambda: mix((mul(lowpass(noise(samples(1.2)), 500), env(samples(1.2), 0.003, 0.3)), 1.0),
                             (mul(tone(samples(1.2), 50, glide=-0.4), env(samples(1.2), 0.003, 0.35)), 0.9)),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    names = sys.argv[1:] or sorted(RECIPES)
    for name in names:
        if name not in RECIPES:
            sys.exit(f"make-sounds: no recipe '{name}' (have: {', '.join(sorted(RECIPES))})")
        print(os.path.relpath(write(name, RECIPES[name]())))


if __name__ == "__main__":
    main()
