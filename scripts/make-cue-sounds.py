#!/usr/bin/env python3
"""Writes the two short cues of the wake word into Resources/: "Tink" (listening starts a recording)
and "Pop" (the recording stops). Mono 16-bit 48 kHz: a decaying sine with a short raised-cosine attack."""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 48000


def cue(path, partials, seconds, decay, attack=0.003):
    frames = int(seconds * RATE)
    data = bytearray()
    for i in range(frames):
        t = i / RATE
        envelope = math.exp(-t / decay)
        if t < attack:
            envelope *= 0.5 - 0.5 * math.cos(math.pi * t / attack)
        value = sum(a * math.sin(2 * math.pi * hz * t) for hz, a in partials) * envelope
        data += struct.pack("<h", max(-32767, min(32767, int(round(value * 32767)))))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(data))


folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "Resources"
cue(folder / "Tink.wav", [(1760, 0.45), (3520, 0.12)], 0.30, 0.09)
cue(folder / "Pop.wav", [(520, 0.6)], 0.15, 0.05)
