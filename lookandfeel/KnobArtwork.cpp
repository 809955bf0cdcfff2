// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookandfeel/KnobArtwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr float pi = 3.14159265358979f;

// Knob dimensions in frame pixels.
constexpr float skirtRadius = 49.6f; // outer rim, between the scallops
constexpr float scallopDepth = 1.5f; // how far each scallop cuts into the rim
constexpr int numScallops = 9;
constexpr float lipWidth = 3.2f;   // rounded lip of the skirt's rim
constexpr float capRadius = 31.0f; // brushed-metal cap
constexpr float capBevel = 1.6f;
constexpr float tabHalfWidth = 3.1f; // pointer tab, across the pointer
constexpr float tabInner = 39.0f;    // pointer tab, along the pointer
constexpr float tabOuter = skirtRadius + 2.0f;
constexpr float shadowOffsetX = 0.6f;
constexpr float shadowOffsetY = 1.8f;
constexpr float shadowSoftness = 3.0f;
constexpr float shadowAlpha = 0.34f;

// Light from the upper left, in front of the panel (x right, y down, z towards the viewer).
struct Vec3
{
    float x, y, z;
};

Vec3 normalised (Vec3 v)
{
    const float len = std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / len, v.y / len, v.z / len};
}

const Vec3 light = normalised ({-0.45f, -0.62f, 0.64f});

float dot (Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float clamp01 (float v)
{
    return std::min (1.0f, std::max (0.0f, v));
}

float smoothstep (float edge0, float edge1, float v)
{
    const float t = clamp01 ((v - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// Lambert term relative to a flat, front-facing surface: 1 for flat, above 1 when tilted towards the light.
float diffuse (Vec3 n)
{
    return dot (n, light) / light.z;
}

// Deterministic value noise along the radius, for the cap's turned brush marks.
float hash (int i)
{
    auto h = static_cast<uint32_t> (i) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return static_cast<float> (h & 0xffffu) / 65535.0f * 2.0f - 1.0f;
}

float valueNoise (float x)
{
    const float fl = std::floor (x);
    const float t = x - fl;
    const int i = static_cast<int> (fl);
    const float s = t * t * (3.0f - 2.0f * t);
    return hash (i) + (hash (i + 1) - hash (i)) * s;
}

float brush (float r)
{
    return 0.6f * valueNoise (r * 3.1f) + 0.4f * valueNoise (r * 7.3f + 11.0f);
}

struct Sample
{
    float r, g, b, a; // premultiplied, 0..1
};

Sample opaque (float grey, float tintR = 1.0f, float tintB = 1.0f)
{
    return {clamp01 (grey * tintR), clamp01 (grey), clamp01 (grey * tintB), 1.0f};
}

// Radius of the scalloped rim at knob angle alpha (radians, 0 = pointer). The pointer sits on a lobe.
float rimRadius (float alpha)
{
    const float wave = 0.5f + 0.5f * std::cos (numScallops * alpha + pi);
    return skirtRadius - scallopDepth * wave * wave;
}

float rimRadiusSlope (float alpha)
{
    const float c = std::cos (numScallops * alpha + pi);
    const float wave = 0.5f + 0.5f * c;
    const float dWave = -0.5f * numScallops * std::sin (numScallops * alpha + pi);
    return -scallopDepth * 2.0f * wave * dWave;
}

Sample shadeSample (float dx, float dy, float turn)
{
    const float r = std::sqrt (dx * dx + dy * dy);
    const float theta = std::atan2 (dx, -dy); // clockwise from 12 o'clock
    const float alpha = theta - turn;
    const float ux = r > 1.0e-4f ? dx / r : 0.0f;
    const float uy = r > 1.0e-4f ? dy / r : 0.0f;

    // Pointer tab: a small rectangle along the pointer axis, set into the rim.
    const float along = r * std::cos (alpha);
    const float across = r * std::sin (alpha);
    const float tabDistance =
        std::max (std::abs (across) - tabHalfWidth, std::max (tabInner - along, along - tabOuter));
    if (tabDistance <= 0.0f)
    {
        // Bevelled edges: each edge's face tilts away from the tab's top.
        const float sinT = std::sin (turn), cosT = std::cos (turn);
        const Vec3 axis{sinT, -cosT, 0.0f}; // outward along the pointer, screen coordinates
        const Vec3 side{cosT, sinT, 0.0f};  // clockwise across the pointer
        Vec3 n{0.0f, 0.0f, 1.0f};
        const float bevel = 0.9f;
        const float toSide = tabHalfWidth - std::abs (across);
        const float toOuter = tabOuter - along;
        const float toInner = along - tabInner;
        if (toSide < bevel && toSide <= toOuter && toSide <= toInner)
        {
            const float s = across > 0.0f ? 1.0f : -1.0f;
            n = normalised ({side.x * s * 0.9f, side.y * s * 0.9f, 1.0f});
        }
        else if (toOuter < bevel && toOuter <= toInner)
            n = normalised ({axis.x * 0.9f, axis.y * 0.9f, 1.0f});
        else if (toInner < bevel)
            n = normalised ({-axis.x * 0.6f, -axis.y * 0.6f, 1.0f});

        const float grey = 0.47f * (0.55f + 0.45f * diffuse (n));
        return opaque (grey, 0.98f, 1.03f);
    }

    // Brushed-metal cap with turned rings and fixed conical highlights.
    if (r <= capRadius)
    {
        Vec3 n{0.0f, 0.0f, 1.0f};
        const float domeTilt = 0.12f * r / capRadius;
        n = normalised ({ux * domeTilt, uy * domeTilt, 1.0f});
        float bevelShade = 0.0f;
        if (r > capRadius - capBevel)
        {
            const float t = (r - (capRadius - capBevel)) / capBevel;
            const Vec3 nb = normalised ({ux * (0.3f + 1.6f * t), uy * (0.3f + 1.6f * t), 1.0f});
            bevelShade = (diffuse (nb) - 1.0f) * 0.55f;
        }

        // Spun metal reflects in a bow tie through the light's direction, and more weakly across it.
        const float lightAngle = std::atan2 (light.x, -light.y);
        const float c1 = std::cos (theta - lightAngle);
        const float c2 = std::cos (theta - lightAngle - 1.25f);
        const float conic = 0.30f * std::pow (c1 * c1, 10.0f) + 0.12f * std::pow (c2 * c2, 24.0f);
        const float rings = brush (r + 0.35f * std::sin (3.0f * alpha)) * (0.035f + 0.08f * conic);
        const float edgeFall = 1.0f - 0.10f * (r / capRadius) * (r / capRadius);
        const float base = 0.56f * (0.8f + 0.2f * diffuse (n)) * edgeFall;
        const float grey = base + conic + rings + bevelShade;
        return opaque (grey, 0.985f, 1.02f);
    }

    // Skirt: a white cone falling from the cap to a rounded, scalloped lip.
    const float rim = rimRadius (alpha);
    if (r <= rim)
    {
        float slope = 0.30f;
        const float lipStart = rim - lipWidth;
        Vec3 outward{ux, uy, 0.0f};
        if (r > lipStart)
        {
            const float t = (r - lipStart) / lipWidth;
            slope += 1.7f * t * t;
            // The lip follows the scallops, so its normal leans along the rim where the rim curves in.
            const float k = rimRadiusSlope (alpha) / std::max (rim, 1.0f);
            const Vec3 tangent{-uy, ux, 0.0f}; // direction of increasing angle (clockwise on screen)
            outward = {ux - k * tangent.x, uy - k * tangent.y, 0.0f};
            const float len = std::sqrt (outward.x * outward.x + outward.y * outward.y);
            outward = {outward.x / len, outward.y / len, 0.0f};
        }
        const Vec3 n = normalised ({outward.x * slope, outward.y * slope, 1.0f});
        float grey = 0.90f * (0.62f + 0.38f * diffuse (n));
        grey = std::min (grey, 0.985f);

        // Ambient occlusion in the groove around the cap and beside the pointer tab.
        const float groove = r - capRadius;
        grey *= 1.0f - 0.30f * std::exp (-(groove * groove) / 2.2f);
        const float nearTab = std::max (tabDistance, 0.0f);
        grey *= 1.0f - 0.22f * std::exp (-(nearTab * nearTab) / 1.4f);
        return opaque (grey, 1.0f, 1.012f);
    }

    // Soft contact shadow below the knob; the light never changes, so neither does the shadow.
    const float sx = dx - shadowOffsetX, sy = dy - shadowOffsetY;
    const float sr = std::sqrt (sx * sx + sy * sy);
    const float a =
        shadowAlpha * (1.0f - smoothstep (skirtRadius - shadowSoftness, skirtRadius + shadowSoftness, sr));
    return {0.0f, 0.0f, 0.0f, a};
}
} // namespace

float KnobArtwork::frameAngleDegrees (int frame)
{
    return firstAngleDegrees + static_cast<float> (frame) * sweepDegrees / static_cast<float> (numFrames - 1);
}

void KnobArtwork::renderFrame (juce::Image& target, int topRow, float angleDegrees, int size,
                               int samplesPerAxis)
{
    const float turn = angleDegrees * pi / 180.0f;
    const float maxReach = tabOuter + 6.0f;
    const float s = static_cast<float> (size) / static_cast<float> (frameSize);
    const float n = static_cast<float> (samplesPerAxis);
    juce::Image::BitmapData pixels (target, 0, topRow, size, size, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            // The knob is designed in pixels of the 155-pixel frame; a larger frame samples the same
            // shapes more densely.
            const float cx = (static_cast<float> (x) + 0.5f) / s - 0.5f - centreX;
            const float cy = (static_cast<float> (y) + 0.5f) / s - 0.5f - centreY;
            if (std::sqrt (cx * cx + cy * cy) > maxReach)
            {
                pixel->setARGB (0, 0, 0, 0);
                continue;
            }

            Sample sum{0.0f, 0.0f, 0.0f, 0.0f};
            for (int sy = 0; sy < samplesPerAxis; ++sy)
                for (int sx = 0; sx < samplesPerAxis; ++sx)
                {
                    const float ox = ((static_cast<float> (sx) + 0.5f) / n - 0.5f) / s;
                    const float oy = ((static_cast<float> (sy) + 0.5f) / n - 0.5f) / s;
                    const Sample sample = shadeSample (cx + ox, cy + oy, turn);
                    sum.r += sample.r * sample.a;
                    sum.g += sample.g * sample.a;
                    sum.b += sample.b * sample.a;
                    sum.a += sample.a;
                }

            const float count = n * n;
            auto toByte = [] (float v)
            { return static_cast<juce::uint8> (std::lround (clamp01 (v) * 255.0f)); };
            const auto a = toByte (sum.a / count);
            // Premultiplied components can never exceed alpha.
            auto component = [&] (float v) { return std::min (toByte (v / count), a); };
            pixel->setARGB (a, component (sum.r), component (sum.g), component (sum.b));
        }
    }
}
