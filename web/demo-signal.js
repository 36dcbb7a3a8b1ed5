// The built-in demo signal of vrem's tools, eight seconds that show every
// feature of the picture: a second of silence, a kick drum at 120 beats a
// minute, an exponential sweep from 40 Hz to 4 kHz, then a major triad on the
// left over its root an octave down on the right.
const kTwoPi = 2 * Math.PI;

function kick(t) {
  const phase = kTwoPi * (50 * t + (100 * (1 - Math.exp(-t * 30))) / 30);
  return Math.min(1, 1.6 * Math.exp(-t * 6)) * Math.sin(phase);
}

// Fades each section in and out over 10 ms, so that the cuts do not click.
function fade(t, length) {
  return Math.min(Math.max(Math.min(t, length - t) / 0.01, 0), 1);
}

export function demoSignal(context) {
  const silenceEnd = 1, beatEnd = 3, sweepEnd = 5.5, chordEnd = 8;
  const rate = context.sampleRate;
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: Math.round(chordEnd * rate), sampleRate: rate });
  const [left, right] = [buffer.getChannelData(0), buffer.getChannelData(1)];
  for (let i = Math.ceil(silenceEnd * rate); i < buffer.length; ++i) {
    const t = i / rate;
    if (t < beatEnd) {
      left[i] = right[i] = kick((t - silenceEnd) % 0.5);
    } else if (t < sweepEnd) {
      const length = sweepEnd - beatEnd, s = t - beatEnd, k = Math.log(100) / length;
      left[i] = right[i] = 0.7 * fade(s, length) * Math.sin((kTwoPi * 40 * (Math.exp(k * s) - 1)) / k);
    } else {
      const s = t - sweepEnd, f = fade(s, chordEnd - sweepEnd);
      left[i] = f * 0.3 * (Math.sin(kTwoPi * 220 * s) + Math.sin(kTwoPi * 277.18 * s) + Math.sin(kTwoPi * 329.63 * s));
      right[i] = f * 0.6 * Math.sin(kTwoPi * 110 * s);
    }
  }
  return buffer;
}
