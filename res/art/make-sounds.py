#!/usr/bin/env python3
"""Writes the two program sounds as 16-bit PCM mono WAV files at 22050 Hz.

ABOUTSOUND.wav: a rising three-note bell chime played when the about box opens.
VIEWDISK.wav:   a short two-tone blip played when a background search finds a hit.
"""
import math
import os
import struct
import wave

RATE = 22050


def bell(t, freq, decay):
    """A struck bell: fundamental plus two soft, slightly inharmonic partials."""
    if t < 0:
        return 0.0
    partials = ((1.0, 1.0), (2.0, 0.28), (3.01, 0.10))
    tone = sum(level * math.sin(2 * math.pi * freq * ratio * t) * math.exp(-t * ratio / decay)
               for ratio, level in partials)
    return tone


def envelope(i, count, fade_in, fade_out):
    """Linear fades at both ends so that the sound starts and stops at zero (no clicks)."""
    t = i / RATE
    rest = (count - 1 - i) / RATE
    return min(1.0, t / fade_in, rest / fade_out)


def render(duration, voice, fade_in, fade_out, peak):
    count = int(duration * RATE)
    raw = [voice(i / RATE) for i in range(count)]
    scale = peak / max(abs(s) for s in raw)
    return [raw[i] * scale * envelope(i, count, fade_in, fade_out) for i in range(count)]


def chime(t):
    notes = ((0.00, 1046.50), (0.09, 1318.51), (0.18, 1567.98))  # C6, E6, G6
    return sum(bell(t - start, freq, 0.28) for start, freq in notes)


def release(t, end, length):
    """1 until end - length, then a raised-cosine slope down to 0 at end."""
    if t >= end:
        return 0.0
    if t <= end - length:
        return 1.0
    return 0.5 + 0.5 * math.cos(math.pi * (t - (end - length)) / length)


def blip(t):
    low = bell(t, 880.0, 0.05) * release(t, 0.10, 0.03)  # A5, handing over to E6
    return low + 1.2 * bell(t - 0.07, 1318.51, 0.07)


def write(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", round(s * 32767)) for s in samples))


def main():
    sounds = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "sounds")
    os.makedirs(sounds, exist_ok=True)
    write(os.path.join(sounds, "ABOUTSOUND.wav"), render(0.9, chime, 0.004, 0.25, 0.7))
    write(os.path.join(sounds, "VIEWDISK.wav"), render(0.25, blip, 0.003, 0.05, 0.6))


if __name__ == "__main__":
    main()
