// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextureArt.h"

#include <cmath>

namespace artwork
{
namespace
{
constexpr int textureSize = 341;
constexpr juce::int64 noiseSeed = 0x7472766c; // fixed: the texture must be byte-for-byte reproducible

// Grain value in 0..1 for one pixel of an image of the given width: a splitmix64 hash of the pixel
// index, so it has no visible pattern and is the same on every run.
float grainAt (int x, int y, int width)
{
    auto z = static_cast<juce::uint64> (noiseSeed) +
             static_cast<juce::uint64> (y * width + x) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<float> (z >> 40) / static_cast<float> (1ull << 24);
}

struct Rgb
{
    float r, g, b;
};

Rgb mix (Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Opacity along the diagonal: about 149 at the top left, 60 in the middle, 5 at the bottom right.
float alphaAt (float diagonal)
{
    return 149.0f - 212.0f * diagonal + 68.0f * diagonal * diagonal;
}
} // namespace

juce::Image renderTexture (int scale)
{
    const Rgb cream{255.0f, 236.0f, 212.0f};
    const Rgb paleYellow{255.0f, 249.0f, 190.0f};
    const Rgb pink{250.0f, 188.0f, 214.0f};
    const Rgb lilac{214.0f, 188.0f, 242.0f};
    const Rgb violet{164.0f, 124.0f, 228.0f};

    // A denser texture spans the same gradient; its grain stays one pixel fine, so on a dense screen it is
    // as fine as at 1x.
    const int size = textureSize * scale;
    juce::Image texture (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Image::BitmapData pixels (texture, juce::Image::BitmapData::writeOnly);
    const float last = static_cast<float> (size - 1);

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const float u = static_cast<float> (x) / last;
            const float v = static_cast<float> (y) / last;

            // Corners blended across the square, then pink laid down the left side.
            const Rgb top = mix (cream, paleYellow, u);
            const Rgb bottom = mix (lilac, violet, u);
            Rgb colour = mix (top, bottom, v);
            const float pinkWeight = std::exp (-((v - 0.5f) * (v - 0.5f)) / 0.06f) * std::exp (-u / 0.35f);
            colour = mix (colour, pink, 0.85f * pinkWeight);

            // Fine light grain: each pixel is lifted towards white and made slightly more opaque.
            const float grain = grainAt (x, y, size);
            const float lift = 0.16f * grain * grain;
            colour = mix (colour, {255.0f, 255.0f, 255.0f}, lift);
            const float alpha = alphaAt (0.5f * (u + v)) * (1.0f + 0.10f * (grain - 0.5f));

            pixels.setPixelColour (
                x, y,
                juce::Colour (static_cast<juce::uint8> (juce::roundToInt (colour.r)),
                              static_cast<juce::uint8> (juce::roundToInt (colour.g)),
                              static_cast<juce::uint8> (juce::roundToInt (colour.b)),
                              static_cast<juce::uint8> (juce::jlimit (0, 255, juce::roundToInt (alpha)))));
        }
    return texture;
}
} // namespace artwork
