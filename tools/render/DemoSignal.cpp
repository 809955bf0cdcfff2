// SPDX-License-Identifier: GPL-3.0-or-later
#include "DemoSignal.h"

#include "dsp/LoudnessMeter.h"

#include <array>
#include <cmath>
#include <vector>

namespace
{
// Synthesises the demo excerpt and masters it to the loudness target. DemoSignal::create places
// the voices bar by bar in a double-precision Mixer, with the piano stabs also going to a second
// Mixer that feeds the echo. The sum is then converted to float and run through repeated
// measuring, gain and limiting. Snares and hats draw from one shared Noise, so adding, removing or
// reordering a hit changes the noise of the hits after it. The echo has to run after the last stab
// is placed and before mastering.
constexpr double pi = juce::MathConstants<double>::pi;

// Equal temperament around note 69 = 440 Hz: 57 is an octave lower, 220 Hz, and the bass root 33
// gives 55 Hz.
double midiToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

/** Topology-preserving state-variable filter: low-, band- and high-pass from one state. */
struct Svf
{
    // ic1 and ic2 are the integrator memories carried from sample to sample. The coefficients
    // start at zero, so set() must come before process(): without it low and band stay silent and
    // high is just the input.
    double ic1 = 0.0, ic2 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, k = 1.0;
    double low = 0.0, band = 0.0, high = 0.0;

    // Changes only the coefficients and leaves ic1 and ic2 alone, so it can be called in the
    // middle of a note, as bassNote does. q must not be zero. The cutoff is held below 0.45 of the
    // rate because the tangent grows without bound towards half the rate.
    void set (double cutoff, double q, double rate)
    {
        const double g = std::tan (pi * juce::jlimit (10.0, rate * 0.45, cutoff) / rate);
        k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // Solves both integrators for the current sample in closed form, so the feedback has no
    // one-sample delay. The three outputs always satisfy high + k * band + low = x, which is how
    // high is obtained.
    void process (double x)
    {
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        low = v2;
        band = v1;
        high = x - k * v1 - v2;
    }
};

/** Band-limited sawtooth (polyBLEP), so the bass and pad do not alias. */
struct Saw
{
    double phase = 0.0;

    // increment is frequency / rate and must stay below 0.5, or the two correction zones around
    // the wrap overlap. The parabolas pull both ends of the jump to the middle: at phase 0 the raw
    // value -1 becomes 0, and just before phase 1 the raw value 1 also becomes 0.
    double next (double increment)
    {
        double value = 2.0 * phase - 1.0;
        if (phase < increment)
        {
            const double t = phase / increment;
            value -= t + t - t * t - 1.0;
        }
        else if (phase > 1.0 - increment)
        {
            const double t = (phase - 1.0) / increment;
            value -= t * t + t + t + 1.0;
        }
        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;
        return value;
    }
};

/** Deterministic white noise in -1..1. */
struct Noise
{
    juce::uint32 state = 0x9e3779b9u;
    double next()
    {
        // Relies on unsigned arithmetic wrapping at 32 bits. The low 8 bits repeat with short
        // periods in such a generator, so they are dropped; the remaining 24 bits divided by 2^23,
        // less 1, lie from -1 up to but not including 1.
        state = state * 1664525u + 1013904223u;
        return (double)(state >> 8) / (double)(1u << 23) - 1.0;
    }
};

class Mixer
{
public:
    Mixer (double sampleRateToUse, int numSamples)
        : rate (sampleRateToUse)
        , left ((size_t)numSamples, 0.0)
        , right ((size_t)numSamples, 0.0)
    {
    }

    int size() const { return (int)left.size(); }
    int toSample (double seconds) const { return (int)std::lround (seconds * rate); }

    // Drops samples outside the excerpt, so voices need not trim their tails. The last hat starts
    // at 8 s and lasts 0.35 * 6 = 2.1 s, so its final 0.1 s falls past the 10 s end.
    void add (int index, double l, double r)
    {
        if (index >= 0 && index < size())
        {
            left[(size_t)index] += l;
            right[(size_t)index] += r;
        }
    }

    double rate;
    std::vector<double> left, right;
};

// Attack / exponential decay envelope.
double percussive (double t, double attack, double decay)
{
    // Before the start the exponential would be above 1, so the result is zero there. An attack of
    // 0 starts at full level and skips the division.
    if (t < 0.0)
        return 0.0;
    const double rise = attack > 0.0 ? juce::jmin (1.0, t / attack) : 1.0;
    return rise * std::exp (-t / decay);
}

void kick (Mixer& m, double start, double level)
{
    double phase = 0.0;
    const int first = m.toSample (start), length = m.toSample (0.5);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / m.rate;
        const double frequency = 48.0 + 110.0 * std::exp (-t / 0.035);
        // The pitch drops from 158 Hz towards 48 Hz, so the phase is accumulated; multiplying the
        // changing frequency by t would bend the pitch wrongly.
        phase += frequency / m.rate;
        const double body = std::sin (2.0 * pi * phase) * percussive (t, 0.002, 0.22);
        const double click = std::sin (2.0 * pi * 1800.0 * t) * percussive (t, 0.0005, 0.004) * 0.3;
        // After 0.5 s the body is still at about 10 % of its peak, so the last 200 samples ramp
        // down to avoid a click.
        const double s = level * (body + click) * (i > length - 200 ? (length - i) / 200.0 : 1.0);
        m.add (first + i, s, s);
    }
}

void snare (Mixer& m, Noise& noise, double start, double level)
{
    Svf tone;
    tone.set (3500.0, 0.6, m.rate);
    const int first = m.toSample (start), length = m.toSample (0.35);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / m.rate;
        const double body = (std::sin (2.0 * pi * 185.0 * t) + 0.5 * std::sin (2.0 * pi * 330.0 * t)) *
                            percussive (t, 0.001, 0.05);
        tone.process (noise.next());
        const double rattle = tone.band * percussive (t, 0.001, 0.11) * 1.6;
        const double s = level * (0.6 * body + rattle);
        // A touch of width from a 0.4 ms offset between the sides.
        m.add (first + i, s, 0.0);
        m.add (first + i + m.toSample (0.0004), 0.0, s);
    }
}

void hat (Mixer& m, Noise& noise, double start, double level, double decay, double pan)
{
    Svf filter;
    filter.set (8000.0, 0.9, m.rate);
    // Six decay times bring the level to about 0.25 %, low enough to stop without a fade.
    const int first = m.toSample (start), length = m.toSample (decay * 6.0);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / m.rate;
        filter.process (noise.next());
        const double s = level * filter.high * percussive (t, 0.0005, decay);
        // pan runs from -1 (left) to 1 (right); 0.25 gives gains of 0.75 and 1.25.
        m.add (first + i, s * (1.0 - pan), s * (1.0 + pan));
    }
}

void bassNote (Mixer& m, double start, double duration, double note, double level)
{
    Saw saw;
    Svf filter;
    double subPhase = 0.0;
    const double frequency = midiToHz (note);
    const double release = 0.03;
    const int first = m.toSample (start), length = m.toSample (duration + release);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / m.rate;
        // The cutoff sweeps from 840 Hz down towards 140 Hz. Updating it every 16 samples saves
        // most of the tangent calls; i = 0 is included, so the filter is set before its first
        // sample.
        if (i % 16 == 0)
            filter.set (140.0 + 700.0 * std::exp (-t / 0.05), 1.0, m.rate);
        filter.process (saw.next (frequency / m.rate));
        subPhase += frequency / m.rate;
        // The gate's time constant is a quarter of the release, so the level is down to about 2 %
        // when the note is cut off.
        const double gate = t < duration ? 1.0 : std::exp (-(t - duration) / (release / 4.0));
        const double envelope = juce::jmin (1.0, t / 0.004) * gate * (0.75 + 0.25 * std::exp (-t / 0.2));
        // The sine runs at the same pitch as the saw and carries most of the level; the filtered
        // saw adds the overtones.
        const double s = level * envelope * (0.35 * filter.low + 0.9 * std::sin (2.0 * pi * subPhase));
        m.add (first + i, s, s);
    }
}

void padChord (Mixer& m, double start, double duration, const std::array<int, 4>& notes, double level)
{
    const double release = 0.6;
    const int first = m.toSample (start), length = m.toSample (duration + release);
    for (size_t v = 0; v < notes.size(); ++v)
    {
        // Two saws per side, detuned a few cents apart, so the pad is wide but stays in tune.
        Saw l1, l2, r1, r2;
        // Different starting phases keep the four saws from beginning in step, which would add up
        // to a peak at the start of the chord.
        l2.phase = 0.31;
        r1.phase = 0.57;
        r2.phase = 0.83;
        Svf filterL, filterR;
        filterL.set (900.0, 0.7, m.rate);
        filterR.set (900.0, 0.7, m.rate);
        const double f = midiToHz (notes[v]);
        // 1200 cents make an octave, so 7 cents above 220 Hz is about 220.9 Hz. Each offset on the
        // left has its opposite on the right, which keeps the pair centred on the note.
        auto cents = [f] (double c) { return f * std::pow (2.0, c / 1200.0); };
        for (int i = 0; i < length; ++i)
        {
            const double t = i / m.rate;
            filterL.process (0.35 * (l1.next (cents (-7.0) / m.rate) + l2.next (cents (3.0) / m.rate)) +
                             std::sin (2.0 * pi * cents (-4.0) * t));
            filterR.process (0.35 * (r1.next (cents (7.0) / m.rate) + r2.next (cents (-3.0) / m.rate)) +
                             std::sin (2.0 * pi * cents (4.0) * t));
            const double envelope = juce::jmin (1.0, t / 0.25) *
                                    (t < duration ? 1.0 : std::exp (-(t - duration) / (release / 4.0)));
            m.add (first + i, level * envelope * filterL.low, level * envelope * filterR.low);
        }
    }
}

// Two-operator FM: a bell-like electric piano.
void pianoStab (Mixer& m, Mixer& send, double start, const std::array<int, 4>& notes, double level)
{
    const double duration = 0.6;
    const int first = m.toSample (start), length = m.toSample (duration);
    for (size_t v = 0; v < notes.size(); ++v)
    {
        const double f = midiToHz (notes[v] + 12);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / m.rate;
            // The modulation depth decays faster than the level, so a stab starts bright and
            // mellows. The modulator has the carrier's own frequency, which keeps the overtones
            // harmonic.
            const double index = 1.8 * std::exp (-t / 0.12);
            const double modulator = std::sin (2.0 * pi * f * t);
            const double s = level * percussive (t, 0.002, 0.16) *
                             std::sin (2.0 * pi * f * t + index * modulator) *
                             (i > length - 300 ? (length - i) / 300.0 : 1.0);
            m.add (first + i, s * 0.9, s * 1.1);
            send.add (first + i, s, s);
        }
    }
}

// Ping-pong delay on the send, mixed into the main bus.
void pingPong (const Mixer& send, Mixer& m, double delaySeconds, double feedback, double level)
{
    const int d = m.toSample (delaySeconds);
    std::vector<double> l ((size_t)m.size(), 0.0), r ((size_t)m.size(), 0.0);
    for (int i = 0; i < m.size(); ++i)
    {
        const double input = 0.5 * (send.left[(size_t)i] + send.right[(size_t)i]);
        const double fromR = i >= d ? r[(size_t)(i - d)] : 0.0;
        const double fromL = i >= d ? l[(size_t)(i - d)] : 0.0;
        l[(size_t)i] = input + feedback * fromR;
        r[(size_t)i] = feedback * fromL;
        m.add (i, level * fromR * 0.6, level * fromL);
    }
}

/** Look-ahead limiter: gain never above what keeps |x| <= ceiling, eased in over the look-ahead and
    released slowly, so it catches the drum peaks without audible clicks. */
void limit (juce::AudioBuffer<float>& buffer, float ceiling, double rate)
{
    const int n = buffer.getNumSamples();
    const int lookahead = juce::jmax (1, (int)std::lround (0.002 * rate));
    const double releaseCoefficient = 1.0 - std::exp (-1.0 / (0.08 * rate));

    // Holds one gain per sample, the lowest needed by any channel, so both sides are turned down
    // together and the stereo image does not shift.
    std::vector<double> required ((size_t)n, 1.0);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
        {
            const double a = std::abs (buffer.getSample (c, i));
            if (a > ceiling)
                required[(size_t)i] = juce::jmin (required[(size_t)i], ceiling / a);
        }

    // Each entry is the lowest gain needed from sample i to lookahead - 1 samples later, so the
    // reduction begins before the peak arrives.
    std::vector<double> ahead ((size_t)n, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < juce::jmin (n, i + lookahead); ++j)
            ahead[(size_t)i] = juce::jmin (ahead[(size_t)i], required[(size_t)j]);

    double sum = 0.0, envelope = 1.0;
    for (int i = 0; i < n; ++i)
    {
        sum += ahead[(size_t)i];
        if (i >= lookahead)
            sum -= ahead[(size_t)(i - lookahead)];
        // sum covers the last lookahead entries. Near the start there are fewer, and the missing
        // ones count as gain 1: with 96 samples of look-ahead, the first sample adds 95/96.
        const double smooth =
            sum / lookahead + (i < lookahead ? (double)(lookahead - 1 - i) / lookahead : 0.0);
        // The average over the look-ahead of the look-ahead minimum never exceeds what the peak needs.
        const double target = smooth;
        // Falls to the target at once but climbs back with an 80 ms time constant, so the envelope
        // is never above the target.
        envelope = target < envelope ? target : envelope + (target - envelope) * releaseCoefficient;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, (float)(buffer.getSample (c, i) * envelope));
    }
}
} // namespace

juce::AudioBuffer<float> DemoSignal::create (double sampleRate)
{
    // At 120 BPM a beat is 0.5 s, a bar 2 s and a step 0.125 s, which makes the excerpt 10 s long.
    const double beat = 60.0 / tempoBpm;
    const double bar = 4.0 * beat;
    const double step = beat / 4.0;
    const double length = numBars * bar;

    Mixer mix (sampleRate, (int)std::lround (length * sampleRate));
    Mixer send (sampleRate, mix.size());
    Noise noise;

    // Am F C G Am: voicings kept close so the voices move by step.
    const std::array<std::array<int, 4>, numBars> chords{
        {{57, 60, 64, 69}, {57, 60, 65, 69}, {55, 60, 64, 67}, {55, 59, 62, 67}, {57, 60, 64, 69}}};
    const std::array<int, numBars> roots{33, 29, 36, 31, 33}; // A1 F1 C2 G1 A1

    // Bass in sixteenths: (step, interval above the root, length in steps); roots, fifths and octaves
    // only, which fit every chord of the progression.
    struct BassHit
    {
        int step, interval, steps;
    };
    const std::array<BassHit, 7> bassLine{
        {{0, 0, 3}, {3, 0, 1}, {6, 12, 1}, {8, 0, 2}, {10, 7, 2}, {13, 12, 1}, {14, 0, 2}}};

    for (int b = 0; b < numBars; ++b)
    {
        const double barStart = b * bar;
        const bool last = b == numBars - 1;

        // The release lasts 0.6 s beyond the given duration, so each chord overlaps the start of
        // the next.
        padChord (mix, barStart, last ? bar * 0.6 : bar, chords[(size_t)b], 0.045);

        if (last)
        {
            bassNote (mix, barStart, bar * 0.6, roots[(size_t)b], 0.42);
            kick (mix, barStart, 0.9);
            hat (mix, noise, barStart, 0.16, 0.35, 0.2);
            pianoStab (mix, send, barStart, chords[(size_t)b], 0.05);
            continue;
        }

        // Notes sound for 85 % of their steps, leaving a gap before the next. The hit at step 6 of
        // the first bar starts at 0.75 s, plays 33 + 12 = 45 (110 Hz) and is held for about 0.106
        // s.
        for (const auto& hit : bassLine)
            bassNote (mix, barStart + hit.step * step, hit.steps * step * 0.85,
                      roots[(size_t)b] + hit.interval, 0.42);

        for (int s = 0; s < 16; ++s)
        {
            const double t = barStart + s * step;
            if (s % 4 == 0)
                kick (mix, t, 0.9);
            if (s == 4 || s == 12)
                snare (mix, noise, t, 0.42);
            // A short snare run into the final bar.
            if (b == numBars - 2 && s >= 13)
                snare (mix, noise, t, 0.14 + 0.06 * (s - 13));
            const bool offbeat = s % 4 == 2;
            // The longer hat comes only on step 14 of the second and fourth bars.
            hat (mix, noise, t, offbeat ? 0.13 : 0.06, (offbeat && s == 14 && b % 2 == 1) ? 0.12 : 0.03,
                 0.25);
            if (offbeat)
                pianoStab (mix, send, t, chords[(size_t)b], 0.035);
        }
    }

    pingPong (send, mix, 3.0 * step, 0.35, 0.45);

    juce::AudioBuffer<float> buffer (2, mix.size());
    for (int i = 0; i < mix.size(); ++i)
    {
        buffer.setSample (0, i, (float)mix.left[(size_t)i]);
        buffer.setSample (1, i, (float)mix.right[(size_t)i]);
    }

    // Master: match the loudness target, then limit; limiting costs a little loudness, so repeat.
    const float ceiling = juce::Decibels::decibelsToGain (peakCeilingDb);
    // If the mix reads -20, the first pass adds 6 dB. If limiting then leaves it at -14.5, the
    // next pass adds only 0.5 dB.
    for (int pass = 0; pass < 3; ++pass)
    {
        const float loudness = measureLoudness (buffer, sampleRate);
        buffer.applyGain (juce::Decibels::decibelsToGain (targetLoudness - loudness));
        limit (buffer, ceiling, sampleRate);
    }

    // A short fade so the excerpt ends without a click.
    const int fade = (int)std::lround (0.05 * sampleRate);
    // Comes after the last limiter pass, since it can only lower the peaks.
    buffer.applyGainRamp (buffer.getNumSamples() - fade, fade, 1.0f, 0.0f);
    return buffer;
}

float DemoSignal::measureLoudness (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    constexpr int blockSize = 512;
    LoudnessMeter meter;
    meter.prepare ({sampleRate, blockSize, buffer.getNumChannels()});

    // The meter reads the last 3 s; average its readings (as power) once it has a full window.
    double power = 0.0;
    int readings = 0;
    const int warmUp = (int)std::lround (3.0 * sampleRate);
    juce::AudioBuffer<float> block (buffer.getNumChannels(), blockSize);
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        // The view uses block's storage with just n samples, so a short last block passes no stale
        // samples to the meter.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            view.copyFrom (c, 0, buffer, c, start, n);
        meter.process (view);
        if (start + n >= warmUp)
        {
            // Averages power, not decibels: -10 and -20 give about -12.6, where a plain mean would
            // give -15.
            power += std::pow (10.0, meter.getLoudness() / 10.0);
            ++readings;
        }
    }
    // Excerpts under 3 s never fill the window, so the meter's last reading stands in and the
    // division by zero is avoided.
    if (readings == 0)
        return meter.getLoudness();
    return (float)(10.0 * std::log10 (power / readings));
}
