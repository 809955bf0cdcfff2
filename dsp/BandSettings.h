// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The fixed voicing of one warming band: what the processor gives each BandSaturator, and what the tests
    check the bands against. Levels in dB, frequencies in Hz. */
struct BandSettings
{
    float tanhLevelDb, sineLevelDb, evenOffsetDb;
    float emphasisGainDb, emphasisFrequency, emphasisQ;
    float highPassFrequency, lowPassFrequency;
};

/** Below the 428 Hz split. */
inline constexpr BandSettings lowBandSettings{-13.0f, -14.0f, -6.5f, 6.0f, 125.0f, 0.71f, 12.3f, 6500.0f};

/** Above the split. Its low-pass follows the "highcut" parameter; the value here is that parameter's
    default. */
inline constexpr BandSettings highBandSettings{-16.0f, -17.0f, -6.5f, 6.0f, 1650.0f, 0.71f, 14.7f, 17800.0f};
