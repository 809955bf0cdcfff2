// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpectrumPlot.h"

#include <BinaryData.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace
{
// Turns sample buffers into averaged power spectra and paints them as a picture with two plots
// sharing one logarithmic frequency axis. averagePowerSpectrum() yields linear power per FFT bin,
// and draw() takes three such vectors, asks bandLevelDb() for the level of the band around each
// pixel column, and hands those levels to curve(), which traces them as a path. Conversion between
// frequency, level and pixels goes through xForHz(), hzForX() and yForDb(), so grid lines and
// curves agree. No state is kept between calls; the spectra passed to draw() must come from the
// same fftSize and the given sample rate.
constexpr double minHz = 20.0, maxHz = 20000.0;
constexpr double topDb = 0.0, bottomDb = -120.0;
// The lower plot has its own narrow scale: a change of more than 6 dB either way is drawn flat
// along the edge.
constexpr double differenceTopDb = 6.0, differenceBottomDb = -6.0;

const juce::Colour background{0xff15171c};
const juce::Colour panel{0xff1d2027};
const juce::Colour grid{0xff2c3039};
const juce::Colour gridStrong{0xff3a3f4a};
const juce::Colour text{0xffd7dbe3};
const juce::Colour dimText{0xff8d94a3};
const juce::Colour dryColour{0xff6fa8dc};
const juce::Colour wetColour{0xfff0a04b};
const juce::Colour residualColour{0xff7fd18b};

// Equal frequency ratios take equal widths: 20 Hz lands on the left edge, 20 kHz on the right, and
// 2000 Hz at log(100) / log(1000), two thirds of the way across. hz must be above zero.
double xForHz (double hz, juce::Rectangle<float> area)
{
    return area.getX() + area.getWidth() * std::log (hz / minHz) / std::log (maxHz / minHz);
}

// The exact inverse of xForHz(); change both together, or the curves drift away from the grid
// lines.
double hzForX (double x, juce::Rectangle<float> area)
{
    return minHz * std::pow (maxHz / minHz, (x - area.getX()) / area.getWidth());
}

// Levels beyond the scale are clamped, so the very low values that bandLevelDb() gives for silence
// stay on the bottom edge. On the 0 to -120 dB scale, -30 dB lies a quarter of the way down.
float yForDb (double db, double top, double bottom, juce::Rectangle<float> area)
{
    const double clamped = juce::jlimit (bottom, top, db);
    return (float)(area.getY() + area.getHeight() * (top - clamped) / (top - bottom));
}

juce::String hzLabel (double hz)
{
    return hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + "k" : juce::String (hz, 0);
}

void drawFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> area, bool labels, const juce::Font& font)
{
    // Starting at 10 lets 20 Hz appear as m = 2 of the first decade; the range test below drops 10
    // Hz itself and everything above 20 kHz.
    for (double decade = 10.0; decade <= 10000.0; decade *= 10.0)
        for (int m = 1; m <= 9; ++m)
        {
            const double hz = decade * m;
            if (hz < minHz || hz > maxHz)
                continue;
            // The 1-2-5 steps get the stronger line and the labels, since labels at all nine steps
            // would collide where the logarithmic scale crowds them.
            const bool major = m == 1 || m == 2 || m == 5;
            const auto x = (float)xForHz (hz, area);
            g.setColour (major ? gridStrong : grid);
            g.drawVerticalLine ((int)std::lround (x), area.getY(), area.getBottom());
            if (labels && major)
            {
                g.setColour (dimText);
                g.setFont (font);
                g.drawText (hzLabel (hz),
                            juce::Rectangle<float> (x - 30.0f, area.getBottom() + 4.0f, 60.0f, 18.0f),
                            juce::Justification::centredTop);
            }
        }
    if (labels)
    {
        const auto x = (float)xForHz (maxHz, area);
        g.setColour (dimText);
        g.drawText ("20k", juce::Rectangle<float> (x - 30.0f, area.getBottom() + 4.0f, 60.0f, 18.0f),
                    juce::Justification::centredTop);
    }
}

void drawLevelGrid (juce::Graphics& g, juce::Rectangle<float> area, double top, double bottom, double step,
                    const juce::Font& font, bool signedLabels)
{
    // The slack of 0.01 keeps the bottom line even if repeated subtraction lands slightly below
    // it. A step of 20 from 0 to -120 gives seven lines, a step of 3 from 6 to -6 gives five.
    for (double db = top; db >= bottom - 0.01; db -= step)
    {
        const float y = yForDb (db, top, bottom, area);
        // With signed labels the 0 dB line is brighter, as it marks "no change" in the difference
        // plot.
        g.setColour (std::abs (db) < 0.01 && signedLabels ? dimText : gridStrong);
        g.drawHorizontalLine ((int)std::lround (y), area.getX(), area.getRight());
        g.setColour (dimText);
        g.setFont (font);
        const auto label = (signedLabels && db > 0.0 ? "+" : "") + juce::String (db, 0);
        g.drawText (label, juce::Rectangle<float> (area.getX() - 52.0f, y - 9.0f, 46.0f, 18.0f),
                    juce::Justification::centredRight);
    }
}

void drawVerticalLabel (juce::Graphics& g, const juce::String& label, juce::Rectangle<float> area,
                        const juce::Font& font)
{
    juce::Graphics::ScopedSaveState state (g);
    // A quarter turn anticlockwise about the area's centre makes the text read upwards. The saved
    // state above undoes the transform on return, so later drawing is not rotated.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getCentreX(),
                                                     area.getCentreY()));
    g.setColour (text);
    g.setFont (font);
    // Width and height are swapped around the same centre, so that the rotated rectangle covers
    // area exactly.
    const auto rotated =
        juce::Rectangle<float> (area.getHeight(), area.getWidth()).withCentre (area.getCentre());
    g.drawText (label, rotated, juce::Justification::centred);
}

// Samples levelAt once per pixel column and joins the points. levelAt receives an x coordinate of
// the image, not a frequency, so the caller converts it with hzForX() for the same area.
juce::Path curve (const std::function<double (double)>& levelAt, juce::Rectangle<float> area, double top,
                  double bottom)
{
    juce::Path path;
    for (int px = 0; px <= (int)area.getWidth(); ++px)
    {
        const double x = area.getX() + px;
        const float y = yForDb (levelAt (x), top, bottom, area);
        if (px == 0)
            path.startNewSubPath ((float)x, y);
        else
            path.lineTo ((float)x, y);
    }
    return path;
}
} // namespace

std::vector<double> SpectrumPlot::averagePowerSpectrum (const juce::AudioBuffer<float>& buffer)
{
    constexpr int bins = fftSize / 2 + 1;
    std::vector<double> power ((size_t)bins, 0.0);

    juce::dsp::FFT fft (fftOrder);
    // The frame is twice the FFT size because JUCE's real transform works in place and needs room
    // for complex output.
    std::vector<float> window ((size_t)fftSize), frame ((size_t)fftSize * 2);
    double windowSum = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        // Dividing by fftSize rather than fftSize - 1 gives the periodic Hann window, which sums
        // to about 4096 here. That sum sets the scale at the end.
        window[(size_t)i] = (float)(0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / fftSize));
        windowSum += window[(size_t)i];
    }

    const int n = buffer.getNumSamples();
    const int hop = fftSize / 2;
    int frames = 0;
    // The first frame is taken even when the buffer is shorter than 8192 samples, with zeros
    // filling the rest. After that a frame counts only if it fits completely: 12288 samples give
    // frames at 0 and 4096.
    for (int start = 0; start == 0 || start + fftSize <= n; start += hop)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            // The transform left its output in the frame, so it must be cleared before each reuse,
            // including the part that a short buffer does not fill.
            std::fill (frame.begin(), frame.end(), 0.0f);
            const auto* x = buffer.getReadPointer (c);
            for (int i = 0; i < fftSize && start + i < n; ++i)
                frame[(size_t)i] = x[start + i] * window[(size_t)i];
            fft.performFrequencyOnlyForwardTransform (frame.data(), true);
            for (int k = 0; k < bins; ++k)
                power[(size_t)k] += (double)frame[(size_t)k] * frame[(size_t)k];
            // Counted per channel, so the division by frames averages over channels too: three
            // positions in stereo count as six. A buffer without channels leaves 0, and the scale
            // then becomes 0 instead of a division by zero.
            ++frames;
        }
        if (start + fftSize >= n)
            break;
    }

    // A full-scale sine's bin magnitude is windowSum / 2.
    const double scale = frames > 0 ? (2.0 / windowSum) * (2.0 / windowSum) / frames : 0.0;
    for (auto& p : power)
        p *= scale;
    return power;
}

double SpectrumPlot::bandLevelDb (const std::vector<double>& power, double sampleRate, double lowHz,
                                  double highHz)
{
    // At 48 kHz a bin is 5.86 Hz wide. A band from 1000 to 1100 Hz then covers bins 171 to 187,
    // and their 17 powers are averaged; a band from 20 to 20.13 Hz gives k0 = 4 and k1 = 3, so it
    // holds no bin and is interpolated.
    const double binHz = sampleRate / fftSize;
    const int last = (int)power.size() - 1;
    const int k0 = juce::jlimit (0, last, (int)std::ceil (lowHz / binHz));
    const int k1 = juce::jlimit (0, last, (int)std::floor (highHz / binHz));

    double p = 0.0;
    // The two frequency tests catch bands that the clamping moved: above half the sample rate both
    // indices become the last bin, which lies below lowHz.
    if (k1 >= k0 && k1 * binHz >= lowHz && k0 * binHz <= highHz)
    {
        for (int k = k0; k <= k1; ++k)
            p += power[(size_t)k];
        p /= (k1 - k0 + 1);
    }
    else
    {
        // The geometric mean is the band's middle on a logarithmic axis. Clamped to the last bin,
        // a band beyond the spectrum reads that bin's level, and holding below at last - 1 keeps
        // below + 1 inside the vector.
        const double position = juce::jlimit (0.0, (double)last, std::sqrt (lowHz * highHz) / binHz);
        const int below = juce::jmin (last - 1, (int)position);
        const double fraction = position - below;
        p = power[(size_t)below] * (1.0 - fraction) + power[(size_t)below + 1] * fraction;
    }
    // The floor turns zero power into -300 dB instead of minus infinity, so two silent bands
    // subtract to 0 rather than to NaN.
    return 10.0 * std::log10 (juce::jmax (p, 1.0e-30));
}

juce::Image SpectrumPlot::draw (const std::vector<double>& dryPower, const std::vector<double>& wetPower,
                                const std::vector<double>& residualPower, double sampleRate, int width,
                                int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf,
                                                                   (size_t)BinaryData::InterBold_ttfSize);
    juce::Font titleFont (typeface), labelFont (typeface), tickFont (typeface);
    titleFont.setHeight (22.0f);
    labelFont.setHeight (15.0f);
    tickFont.setHeight (13.0f);

    g.fillAll (background);

    const float left = 84.0f, right = (float)width - 28.0f;
    // Takes off 56 pixels for the title, 40 between the plots for the upper tick labels and 64
    // below for the lower ones and the axis title. At the default height 600 remain, split into
    // 408 and 192.
    const float totalPlotHeight = (float)height - 56.0f - 64.0f - 40.0f;
    const auto spectrumArea = juce::Rectangle<float> (left, 56.0f, right - left, totalPlotHeight * 0.68f);
    const auto differenceArea = juce::Rectangle<float> (left, spectrumArea.getBottom() + 40.0f, right - left,
                                                        totalPlotHeight * 0.32f);

    g.setColour (text);
    g.setFont (titleFont);
    g.drawText ("Average spectrum: dry and processed by Trivelle",
                juce::Rectangle<float> (left, 14.0f, right - left, 30.0f), juce::Justification::centredLeft);

    // The panels are opaque, so they must be filled before the grids and curves.
    for (auto area : {spectrumArea, differenceArea})
    {
        g.setColour (panel);
        g.fillRect (area);
    }

    drawFrequencyGrid (g, spectrumArea, true, tickFont);
    drawLevelGrid (g, spectrumArea, topDb, bottomDb, 20.0, tickFont, false);
    drawFrequencyGrid (g, differenceArea, true, tickFont);
    drawLevelGrid (g, differenceArea, differenceTopDb, differenceBottomDb, 3.0, tickFont, true);

    // Each pixel column shows the mean power of the bins it covers.
    auto perPixel = [&] (const std::vector<double>& power)
    {
        // Half a pixel to either side makes neighbouring columns' bands meet without overlapping.
        // The spectrum is captured by reference, which holds because curve() calls the function
        // before draw() returns.
        return [&power, sampleRate, spectrumArea] (double x) {
            return bandLevelDb (power, sampleRate, hzForX (x - 0.5, spectrumArea),
                                hzForX (x + 0.5, spectrumArea));
        };
    };
    {
        juce::Graphics::ScopedSaveState state (g);
        // Clipping stops the stroke width from spilling over the border where clamped levels run
        // along it. The residual goes first so that the dry and wet curves lie on top.
        g.reduceClipRegion (spectrumArea.toNearestInt());
        g.setColour (residualColour.withAlpha (0.9f));
        g.strokePath (curve (perPixel (residualPower), spectrumArea, topDb, bottomDb),
                      juce::PathStrokeType (1.2f));
        g.setColour (dryColour);
        g.strokePath (curve (perPixel (dryPower), spectrumArea, topDb, bottomDb),
                      juce::PathStrokeType (1.6f));
        g.setColour (wetColour.withAlpha (0.9f));
        g.strokePath (curve (perPixel (wetPower), spectrumArea, topDb, bottomDb),
                      juce::PathStrokeType (1.6f));
    }

    // The difference is taken over sixth-octave bands, so single bins do not make it noisy.
    {
        // Half of a sixth of an octave, a factor of 1.0595: around 1000 Hz the band runs from
        // about 944 to 1059 Hz. Subtracting decibels compares power ratios, so twice the power
        // shows as +3 dB.
        const double halfBand = std::pow (2.0, 1.0 / 12.0);
        auto difference = [&] (double x)
        {
            const double hz = hzForX (x, differenceArea);
            return bandLevelDb (wetPower, sampleRate, hz / halfBand, hz * halfBand) -
                   bandLevelDb (dryPower, sampleRate, hz / halfBand, hz * halfBand);
        };
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (differenceArea.toNearestInt());
        g.setColour (wetColour);
        g.strokePath (curve (difference, differenceArea, differenceTopDb, differenceBottomDb),
                      juce::PathStrokeType (2.0f));
    }

    // Drawn after the curves, so the borders stay visible over them.
    g.setColour (gridStrong);
    g.drawRect (spectrumArea, 1.0f);
    g.drawRect (differenceArea, 1.0f);

    // This strip spans x = 8 to 32, and the level numbers begin at 84 - 52 = 32, so the two do not
    // overlap.
    drawVerticalLabel (g, "Level (dB re full-scale sine)", spectrumArea.withX (8.0f).withWidth (24.0f),
                       labelFont);
    drawVerticalLabel (g, "Level change (dB)", differenceArea.withX (8.0f).withWidth (24.0f), labelFont);
    g.setColour (text);
    g.setFont (labelFont);
    g.drawText ("Frequency (Hz)",
                juce::Rectangle<float> (left, differenceArea.getBottom() + 26.0f, right - left, 22.0f),
                juce::Justification::centred);

    // Legend, top right of the spectra.
    const auto legend =
        juce::Rectangle<float> (spectrumArea.getRight() - 300.0f, spectrumArea.getY() + 12.0f, 288.0f, 80.0f);
    g.setColour (background.withAlpha (0.85f));
    g.fillRoundedRectangle (legend, 6.0f);
    g.setColour (gridStrong);
    g.drawRoundedRectangle (legend, 6.0f, 1.0f);
    const std::pair<juce::Colour, const char*> entries[] = {
        {dryColour, "Dry (input)"},
        {wetColour, "Wet (Trivelle output)"},
        {residualColour, "Wet - dry signal (what it changes)"}};
    // Three rows of 22 pixels after a margin of 10 end at 76 of the legend's 80 pixels; another
    // entry needs a taller box.
    float y = legend.getY() + 10.0f;
    for (const auto& [colour, name] : entries)
    {
        g.setColour (colour);
        g.fillRect (legend.getX() + 12.0f, y + 7.0f, 26.0f, 3.0f);
        g.setColour (text);
        g.setFont (labelFont);
        g.drawText (name, juce::Rectangle<float> (legend.getX() + 46.0f, y, legend.getWidth() - 50.0f, 18.0f),
                    juce::Justification::centredLeft);
        y += 22.0f;
    }

    return image;
}
